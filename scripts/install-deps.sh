#!/usr/bin/env bash
# Installs what building, running and testing need on Debian 12, only what is missing.
set -euo pipefail
PACKAGES=(
  build-essential cmake ninja-build pkg-config git curl
  qtbase5-dev qtbase5-private-dev qttools5-dev-tools qtwebengine5-dev
  libqt5websockets5-dev qtmultimedia5-dev libqt5multimedia5-plugins
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  libjsoncpp-dev libtinyxml-dev libssl-dev openssl libzxing-dev libarchive-dev
  libx11-dev libx11-xcb-dev libxcb1-dev libxcb-res0-dev libxext-dev
  xvfb xauth x11-utils xdotool imagemagick fonts-noto-cjk
  qttranslations5-l10n xcompmgr
  python3 python3-aiohttp python3-pytest python3-cryptography
  libnss3-tools ca-certificates
  clang libclang-rt-14-dev libpugixml-dev libbenchmark-dev
  libarchive-tools openbox
)
missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q "${missing[@]}"
fi
