#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time; any finding fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-30}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_FUZZ=ON
cmake --build build-fuzz -j "$(nproc)"

shopt -s nullglob
targets=(build-fuzz/fuzz/fuzz_*)
for t in "${targets[@]}"; do
    name=$(basename "$t")
    corpus="build-fuzz/corpus/$name"
    mkdir -p "$corpus"
    seeds="tests/data/seeds/${name#fuzz_}"
    [ -d "$seeds" ] || seeds=""
    echo "fuzzing $name for ${seconds}s"
    "$t" -max_total_time="$seconds" -print_final_stats=1 "$corpus" $seeds
done
echo "fuzzing: ${#targets[@]} targets ran without findings"
