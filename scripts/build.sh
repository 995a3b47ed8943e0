#!/usr/bin/env bash
# Configures and builds everything into build/ (the program folder is build/dist/).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELORN_BUILD_TESTS=ON "$@"
cmake --build "$BUILD_DIR" -j "$(nproc)"
