#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Tests that need
# windows get a virtual display from xvfb-run; the others run offscreen.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
# The programs verify every TLS peer against the system store: make the
# development cloud's CA trusted there first (quiet when already done).
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
$SUDO env HOME="$HOME" devcloud/trust
status=0
if [ -d devcloud/tests ]; then
  echo "== development cloud tests =="
  /usr/bin/python3 -m pytest -q devcloud/tests || status=1
fi
echo "== program tests =="
xvfb-run -a -s "-screen 0 1600x1000x24" \
  ctest --test-dir build --output-on-failure -j "$(nproc)" || status=1
exit $status
