#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Tests that need
# windows get a virtual display from xvfb-run; the others run offscreen.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
status=0
if [ -d devcloud/tests ]; then
  echo "== development cloud tests =="
  /usr/bin/python3 -m pytest -q devcloud/tests || status=1
fi
echo "== program tests =="
xvfb-run -a -s "-screen 0 1600x1000x24" \
  ctest --test-dir build --output-on-failure -j "$(nproc)" || status=1
exit $status
