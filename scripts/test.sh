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
echo "== fuzz targets (a few seconds each) =="
if cmake -S . -B build-fuzz -G Ninja -DVELORN_BUILD_FUZZ=ON -DVELORN_BUILD_TESTS=ON \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ > build-fuzz.log 2>&1 \
   && cmake --build build-fuzz --target fuzzers -j "$(nproc)" >> build-fuzz.log 2>&1; then
  ctest --test-dir build-fuzz -L fuzz --output-on-failure -j "$(nproc)" || status=1
else
  tail -n 40 build-fuzz.log
  status=1
fi
exit $status
