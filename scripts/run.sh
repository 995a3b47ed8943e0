#!/usr/bin/env bash
# Installs what is missing, builds, and starts the client. Without a display
# it runs on a virtual one and saves screenshots under build/screenshots/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
DIST=build/dist
if [ -n "${DISPLAY:-}" ]; then
  exec "$DIST/Velorn.exe"
fi
mkdir -p build/screenshots
xvfb-run -a -s "-screen 0 1600x1000x24" bash -c '
  "'"$DIST"'/Velorn.exe" & pid=$!
  for i in 1 2 3 4 5 6; do
    sleep 5
    import -window root "build/screenshots/velorn-$i.png" 2>/dev/null && echo "screenshot build/screenshots/velorn-$i.png"
    kill -0 $pid 2>/dev/null || break
  done
  wait $pid'
