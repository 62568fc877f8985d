#!/usr/bin/env python3
"""Runs the alert-storm benchmark and prints its figures beside the loopback echo baseline of the same run.

    python3 bench/storm.py build-rel/bench/bench_storm [--repetitions N] [--check]

Build bench_storm in a Release build without sanitizers first, for example:
    cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORN_GUI=OFF
    cmake --build build-rel --target bench_storm

Each benchmark is repeated (5 times by default); the median of each rate is used and the largest number of
warnings lost in any storm. The ratio is warnings acknowledged per second over echo round trips per second,
so larger is better. With --check the exit status is 1 when a warning was lost or the ratio is below its
target; without it the script only reports. Standard library only.
"""
import argparse
import json
import statistics
import subprocess
import sys

TARGET_RATIO = 0.5  # storm rate / echo rate, at least
WARNINGS = 10000    # per storm, as bench_storm.cpp pushes them


def run(program, repetitions, keys=("acked_per_s", "lost", "round_trips_per_s")):
    """Counters by (benchmark, counter) over the repetitions; (benchmark, "label") holds the labels seen."""
    # Interleaved repetitions: the storm and its baseline see the same load of a shared machine.
    out = subprocess.run([program, "--benchmark_format=json", f"--benchmark_repetitions={repetitions}",
                          "--benchmark_enable_random_interleaving=true"],
                         check=True, capture_output=True, text=True).stdout
    counters = {}
    for bench in json.loads(out)["benchmarks"]:
        if bench.get("run_type") != "iteration":
            continue
        name = bench.get("run_name", bench["name"]).split("/")[0]
        if bench.get("label"):
            counters.setdefault((name, "label"), set()).add(bench["label"])
        for key in keys:
            if key in bench:
                counters.setdefault((name, key), []).append(bench[key])
    return counters


def main():
    parser = argparse.ArgumentParser(description="Alert storm against a loopback echo loop.")
    parser.add_argument("program", help="the bench_storm program")
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("--check", action="store_true", help="exit 1 when a warning is lost or the ratio is low")
    args = parser.parse_args()

    counters = run(args.program, args.repetitions)
    acked = statistics.median(counters[("BM_AlertStorm", "acked_per_s")])
    lost = int(max(counters[("BM_AlertStorm", "lost")]))
    echo = statistics.median(counters[("BM_EchoLoop", "round_trips_per_s")])
    ratio = acked / echo
    print(f"alert storm ({WARNINGS} CMD_WARN_INFO): {acked:10.0f} warnings acknowledged/s, {lost} lost")
    print(f"loopback echo (recvfrom/sendto):      {echo:10.0f} round trips/s")
    ok = ratio >= TARGET_RATIO and lost == 0
    print(f"{ratio:6.2f}x  storm rate / echo rate  target >= {TARGET_RATIO:g}x and none lost: "
          + ("ok" if ok else "MISSED"))
    return 1 if args.check and not ok else 0


if __name__ == "__main__":
    sys.exit(main())
