#!/usr/bin/env bash
# Installs what is missing, builds, starts the local development cloud and the
# client against it. Without a display it runs on a virtual one, signs in by
# scanning the QR code through the cloud's control interface and saves
# screenshots under build/screenshots/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
DIST=build/dist
RUN=build/run
mkdir -p "$RUN"

# The client verifies the cloud's certificate against the system store.
if [ "$(id -u)" = 0 ]; then
  devcloud/trust
elif command -v sudo >/dev/null 2>&1; then
  sudo devcloud/trust
else
  echo "run devcloud/trust as root once, so the client trusts the development cloud" >&2
fi

/usr/bin/python3 devcloud/run --port 0 --config-out "$DIST/Config.ini" --dist "$DIST" >"$RUN/devcloud.log" 2>&1 &
CLOUD_PID=$!
trap 'kill "$CLOUD_PID" 2>/dev/null || true' EXIT
READY=
for _ in $(seq 1 150); do
  READY=$(grep -m1 '^devcloud ready ' "$RUN/devcloud.log" || true)
  [ -n "$READY" ] && break
  kill -0 "$CLOUD_PID" 2>/dev/null || break
  sleep 0.2
done
if [ -z "$READY" ]; then
  echo "the development cloud did not start; its output:" >&2
  cat "$RUN/devcloud.log" >&2
  exit 1
fi
ready_field() { printf '%s' "${READY#devcloud ready }" | /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)[sys.argv[1]])' "$1"; }
CONTROL=$(ready_field controlUrl)
# The control interface answers only with the key of this run; its file (mode
# 0600) holds the header line that curl reads with -H @FILE, so the key is on
# no command line.
KEY=$(ready_field controlKeyFile)
echo "development cloud: $(ready_field servUrl)"
echo "sign in with the demo account 13800000001 / Velorn2026, or scan the QR code:"
echo "  curl -H @$KEY -X POST $CONTROL/qr/scan"
echo "once signed in, push a demo alarm or a demo log-out notice:"
echo "  curl -H @$KEY -X POST -d '{\"msgType\":10005}' $CONTROL/push"
echo "  curl -H @$KEY -X POST -d '{\"msgType\":20001}' $CONTROL/push"
echo "offer a newer version made from this build (appId 0 Velorn, 1 Monitor, 1003 Huddlex; \"full\", \"force\"):"
echo "  curl -H @$KEY -X POST $CONTROL/updates -d '{\"appId\": 0, \"ver\": \"1.0.1\", \"force\": true}'"

if [ -n "${DISPLAY:-}" ]; then
  "$DIST/Velorn.exe"
  exit 0
fi

mkdir -p build/screenshots
export CONTROL KEY
xvfb-run -a -s "-screen 0 1600x1000x24" bash -c '
  "'"$DIST"'/Velorn.exe" & pid=$!
  shot() { import -window root "build/screenshots/$1.png" 2>/dev/null && echo "screenshot build/screenshots/$1.png"; }
  sleep 5
  shot velorn-login
  # The scan is refused until the login window listens on its code.
  for i in $(seq 1 30); do
    curl -sf -H @"$KEY" -X POST "$CONTROL/qr/scan" >/dev/null && break
    sleep 1
  done
  # An alarm once the signed-in client listens on its push socket; the
  # pop-up shows for five seconds in the bottom-right corner.
  for i in $(seq 1 30); do
    curl -sf -H @"$KEY" -X POST -d "{\"msgType\":10005}" "$CONTROL/push" >/dev/null && break
    sleep 1
  done
  sleep 2
  shot velorn-alarm
  for i in 1 2 3 4 5 6; do
    sleep 5
    shot "velorn-$i"
    kill -0 $pid 2>/dev/null || break
  done
  # Nobody can use a window on a virtual display: end it after the pictures.
  kill $pid 2>/dev/null || true
  wait $pid || true'
