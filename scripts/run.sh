#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_TESTS=OFF -DVORN_BENCH=OFF
cmake --build build-run -j "$(nproc)" --target vornNotify
mkdir -p build-run/app/vornNotifyLog
cd build-run/app
exec ./vornNotify
