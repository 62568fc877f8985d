#!/usr/bin/env bash
# Crash safety: the real program, logged in by itself against the test server during a warning storm, is
# killed with SIGKILL at random moments. After every kill the history file and the settings store must read
# whole, and no temporary file of an unfinished write may pile up (each start removes the earlier ones).
# At the end one more start must come up, log in, end cleanly on SIGTERM and leave no temporary file.
#
#   bash scripts/crash-test.sh [BUILD_DIR]     BUILD_DIR: a build with the program and the tests (build-test)
#   CRASH_KILLS=N       number of kills (default 1000; scripts/test.sh runs 100)
#   CRASH_MAX_MS=N      kills land between 0 and N ms after the start (default 2500)
#   CRASH_SECONDS=N     fail when the kills take longer than this (default: 3 s per kill)
set -euo pipefail
cd "$(dirname "$0")/.."

build=$(realpath "${1:-build-test}")
kills=${CRASH_KILLS:-1000}
max_ms=${CRASH_MAX_MS:-2500}
limit=${CRASH_SECONDS:-$((kills * 3))}
program="$build/app/vornNotify"
server_exe="$build/tools/vornTestServer"
check="$build/tests/crash/crash_check"
for f in "$program" "$server_exe" "$check"; do
    [ -x "$f" ] || { echo "crash-test: $f is missing; build $build first" >&2; exit 2; }
done

work=$(mktemp -d /tmp/vorn-crash-XXXXXX)
server=""
feeder=""
client=""
stop_all() {
    for p in $client $server $feeder; do kill -9 "$p" 2>/dev/null || true; done
    for p in $client $server $feeder; do wait "$p" 2>/dev/null || true; done
    client="" server="" feeder=""
}
trap 'stop_all; rm -rf "$work"' EXIT

mkdir -p "$work/bin" "$work/config" "$work/run" "$work/tools"
# Copies: a rebuild during a long run must not change what runs.
cp "$program" "$work/bin/vornNotify"
cp "$server_exe" "$work/tools/vornTestServer"
cp "$check" "$work/tools/crash_check"
server_exe="$work/tools/vornTestServer"
check="$work/tools/crash_check"
history="$work/bin/WarnHistoryInfo"
settings="$work/config/vornNotify/default.settings"
XDG_CONFIG_HOME="$work/config" "$check" remember demo demo123

# Starts the test server with a storm of warnings on its input (about 250 a second, two parts each) and
# points the program at it. A fresh server each time: the warnings queued for a killed client would pile up.
start_server() {
    local fifo="$work/storm.fifo"
    rm -f "$fifo" "$work/server.log"
    mkfifo "$fifo"
    (
        n=0
        while :; do
            for i in 1 2 3 4 5; do echo "磁盘告警 storm $n;part $i"; done
            n=$((n + 1))
            sleep 0.02
        done
    ) > "$fifo" 2>/dev/null &
    feeder=$!
    "$server_exe" --port 0 --user demo:demo123 < "$fifo" > "$work/server.log" 2>&1 &
    server=$!
    local port=""
    for _ in $(seq 100); do
        port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/server.log" 2>/dev/null || true)
        [ -n "$port" ] && break
        sleep 0.05
    done
    [ -n "$port" ] || { echo "crash-test: the test server did not start" >&2; exit 1; }
    # The kills stand for crashes of the program itself: no supervisor in between, which would outlive them
    # and start the program again.
    printf 'SERVER_URL 127.0.0.1\nSERVER_PORT %s\nLOG_LEVEL 0\nRESTART_ON_CRASH 0\n' "$port" > "$work/bin/vornnotify.conf"
}

start_client() {
    (
        cd "$work/bin"
        XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=offscreen exec ./vornNotify
    ) > "$work/client.log" 2>&1 &
    client=$!
}

# Temporary files of one of the two files. One of the write that the kill interrupted may be there; one
# from an earlier kill may not.
count_temporaries() {
    local n=0
    for f in "$1".tmp-*; do [ -e "$f" ] && n=$((n + 1)); done
    echo "$n"
}

started=$SECONDS
logged_in=0
interrupted=0
for ((k = 1; k <= kills; k++)); do
    start_server
    start_client
    delay=$((RANDOM * 32768 + RANDOM))
    delay=$((delay % max_ms))
    sleep "$((delay / 1000)).$(printf '%03d' $((delay % 1000)))"
    if ! kill -9 "$client" 2>/dev/null; then
        status=0
        wait "$client" || status=$?
        echo "crash-test: start $k ended by itself with status $status before its kill:" >&2
        cat "$work/client.log" >&2
        exit 1
    fi
    wait "$client" 2>/dev/null || true
    client=""
    grep -q "accepted" "$work/server.log" && logged_in=$((logged_in + 1))
    stop_all

    history_temporaries=$(count_temporaries "$history")
    settings_temporaries=$(count_temporaries "$settings")
    [ $((history_temporaries + settings_temporaries)) -gt 0 ] && interrupted=$((interrupted + 1))
    if [ "$history_temporaries" -gt 1 ] || [ "$settings_temporaries" -gt 1 ] ||
        ! result=$("$check" files "$history" "$settings"); then
        echo "crash-test: kill $k after ${delay} ms left damage or temporary files of earlier kills:" >&2
        echo "${result:-}" >&2
        ls -la "$work/bin" "$work/config/vornNotify" >&2
        exit 1
    fi
    if [ $((SECONDS - started)) -gt "$limit" ]; then
        echo "crash-test: $k kills took more than $limit s" >&2
        exit 1
    fi
done

# The storm must really have run: most starts logged in, and the history holds warnings.
if [ $((logged_in * 4)) -lt "$kills" ]; then
    echo "crash-test: only $logged_in of $kills starts logged in before the kill" >&2
    exit 1
fi

# A last start cleans up after the last kill, logs in, takes warnings and ends on SIGTERM.
start_server
start_client
for _ in $(seq 200); do
    grep -q "acknowledged" "$work/server.log" && break
    sleep 0.05
done
grep -q "acknowledged" "$work/server.log" || { echo "crash-test: the last start took no warning" >&2; exit 1; }
kill -TERM "$client"
status=0
wait "$client" || status=$?
client=""
stop_all
if [ "$status" -ne 0 ]; then
    echo "crash-test: the last start ended with status $status" >&2
    cat "$work/client.log" >&2
    exit 1
fi
result=$("$check" files "$history" "$settings")
leftovers=$(($(count_temporaries "$history") + $(count_temporaries "$settings")))
if [ "$leftovers" -ne 0 ] || ! grep -q "history: [1-9]" <<< "$result"; then
    echo "crash-test: after the last start: $result, $leftovers temporary files" >&2
    exit 1
fi
echo "crash-test: $kills kills in $((SECONDS - started)) s ($logged_in logged in, $interrupted caught a write);" \
    "every file whole; $result" | tr '\n' ' '
echo
