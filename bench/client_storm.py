#!/usr/bin/env python3
"""Runs the whole-client alert storm and prints it beside the server-client-only storm of the same run.

    python3 bench/client_storm.py build-rel/bench/bench_client_storm [--repetitions N] [--check]

Build bench_client_storm in a Release build without sanitizers first, for example:
    cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORN_GUI=OFF
    cmake --build build-rel --target bench_client_storm

The program holds three benchmarks: the whole client (BM_ClientStorm), the server client alone
(BM_AlertStorm) and a bare loopback echo loop (BM_EchoLoop); they run interleaved, repeated (3 times by
default), so that all see the same load of a shared machine. Rates are medians; warnings lost, the longest
call, history rewrites per second, sounds per second and pop-ups are the worst of any storm. With --check the
exit status is 1 when a target is missed; without it the script only reports. Standard library and storm.py.
"""
import argparse
import statistics
import sys

from storm import run

TARGET_RATIO = 0.25     # whole-client rate / server-client-only rate, at least
TARGET_LONGEST_MS = 20  # no single call into the program longer than this
TARGET_WRITES_PER_S = 20
TARGET_SOUNDS_PER_S = 1
WARNINGS = 10000        # per storm, as bench_client_storm.cpp sends them

KEYS = ("handled_per_s", "lost", "longest_call_ms", "history_writes", "history_writes_in_a_second", "sounds_in_a_second",
        "pop_ups", "count_line_exact", "acked_per_s", "round_trips_per_s")


def main():
    parser = argparse.ArgumentParser(description="Whole-client alert storm against the server client alone.")
    parser.add_argument("program", help="the bench_client_storm program")
    parser.add_argument("--repetitions", type=int, default=3)
    parser.add_argument("--check", action="store_true", help="exit 1 when a target is missed")
    args = parser.parse_args()

    c = run(args.program, args.repetitions, KEYS)
    labels = c.get(("BM_ClientStorm", "label"), set())
    client = statistics.median(c[("BM_ClientStorm", "handled_per_s")])
    alone = statistics.median(c[("BM_AlertStorm", "acked_per_s")])
    echo = statistics.median(c[("BM_EchoLoop", "round_trips_per_s")])
    lost = int(max(c[("BM_ClientStorm", "lost")]))
    longest = max(c[("BM_ClientStorm", "longest_call_ms")])
    writes = statistics.median(c[("BM_ClientStorm", "history_writes")])
    writes_per_s = int(max(c[("BM_ClientStorm", "history_writes_in_a_second")]))
    sounds_per_s = int(max(c[("BM_ClientStorm", "sounds_in_a_second")]))
    pop_ups = int(max(c[("BM_ClientStorm", "pop_ups")]))
    counts_exact = min(c[("BM_ClientStorm", "count_line_exact")]) == 1
    ratio = client / alone

    checks = [
        (f"{ratio:6.2f}x  whole client / server client alone", ratio >= TARGET_RATIO, f">= {TARGET_RATIO:g}x"),
        (f"{lost:6d}   warnings lost", lost == 0, "none"),
        (f"{longest:6.2f}   ms longest call into the program", longest <= TARGET_LONGEST_MS,
         f"<= {TARGET_LONGEST_MS} ms"),
        (f"{writes_per_s:6d}   history rewrites in any one second ({writes:.0f} per storm)",
         writes_per_s <= TARGET_WRITES_PER_S, f"<= {TARGET_WRITES_PER_S}"),
        (f"{sounds_per_s:6d}   alert sounds in any one second", sounds_per_s <= TARGET_SOUNDS_PER_S,
         f"<= {TARGET_SOUNDS_PER_S}"),
        (f"{pop_ups:6d}   pop-ups of the current-warnings window", pop_ups == 1, "exactly 1"),
        (f"{'yes' if counts_exact else 'no':>6}   count line matches the history", counts_exact, "yes"),
    ]
    print(f"whole client ({WARNINGS} warnings, half pushed): {client:10.0f} warnings handled/s")
    if labels:
        print(f"  ({'; '.join(sorted(labels))})")
    print(f"server client alone (bench_storm):            {alone:10.0f} warnings acknowledged/s")
    print(f"loopback echo (recvfrom/sendto):              {echo:10.0f} round trips/s")
    ok = True
    for text, passed, target in checks:
        ok = ok and passed
        print(f"{text:60s} target {target}: {'ok' if passed else 'MISSED'}")
    return 1 if args.check and not ok else 0


if __name__ == "__main__":
    sys.exit(main())
