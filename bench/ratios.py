#!/usr/bin/env python3
"""Runs Google Benchmark programs and prints each figure as a ratio against its baseline from the same run.

    python3 bench/ratios.py build-rel/bench/bench_packet [more benchmark programs] [--repetitions N] [--check]

Build the programs in a Release build without sanitizers first, for example:
    cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORN_GUI=OFF
    cmake --build build-rel --target bench_packet

Each benchmark is repeated (5 times by default) and its median CPU time is used. Ratios whose benchmarks
are not among the programs' results are skipped. With --check the exit status is 1 when a ratio exceeds
its target; without it the script only reports. Standard library only.
"""
import argparse
import json
import subprocess
import sys

# (what is measured, benchmark, baseline benchmark, target ratio or None)
RATIOS = [
    ("parse + unscramble a 525-byte warning / memcpy of the same datagram",
     "BM_ParseUnscrambleWarning", "BM_MemcpyWarningDatagram", 4.0),
    ("build a keepalive / one MD5 of its signature text",
     "BM_BuildKeepalive", "BM_Md5SignatureText", 1.5),
    ("build a signed login request / one MD5 of a signature text",
     "BM_BuildLoginRequest", "BM_Md5SignatureText", None),
]


def run(program, repetitions):
    out = subprocess.run([program, "--benchmark_format=json", f"--benchmark_repetitions={repetitions}",
                          "--benchmark_report_aggregates_only=true"],
                         check=True, capture_output=True, text=True).stdout
    times = {}
    for bench in json.loads(out)["benchmarks"]:
        if bench.get("run_type") == "aggregate" and bench.get("aggregate_name") != "median":
            continue
        name = bench.get("run_name", bench["name"])
        times[name] = bench["cpu_time"] * {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[bench["time_unit"]]
    return times


def main():
    parser = argparse.ArgumentParser(description="Benchmark ratios against their baselines.")
    parser.add_argument("programs", nargs="+", help="benchmark programs to run")
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("--check", action="store_true", help="exit 1 when a ratio exceeds its target")
    args = parser.parse_args()

    times = {}
    for program in args.programs:
        times.update(run(program, args.repetitions))
    for name in sorted(times):
        print(f"{name:40s} {times[name]:10.1f} ns")
    print()
    over = False
    for what, bench, base, target in RATIOS:
        if bench not in times or base not in times:
            continue
        ratio = times[bench] / times[base]
        verdict = ""
        if target is not None:
            verdict = f"target <= {target:g}x: " + ("ok" if ratio <= target else "OVER")
            over = over or ratio > target
        print(f"{ratio:6.2f}x  {what}  {verdict}")
    return 1 if args.check and over else 0


if __name__ == "__main__":
    sys.exit(main())
