#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer, runs every test,
# checks the Debian packages (installing and removing them when run as root), kills the program 100 times
# during a warning storm (scripts/crash-test.sh), then runs each fuzz target for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVORN_SANITIZE=ON
cmake --build build-test -j "$jobs"
ctest --test-dir build-test --output-on-failure -j "$jobs" --timeout 300
CRASH_KILLS=100 CRASH_MAX_MS=2000 bash scripts/crash-test.sh build-test

bash scripts/package-check.sh

bash scripts/fuzz.sh
