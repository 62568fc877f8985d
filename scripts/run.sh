#!/usr/bin/env bash
# Installs what is missing, builds the program and the test server, and starts a demo: the test server on
# loopback with a demo account that pushes a warning every 30 seconds, and the client pointed at it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_TESTS=OFF -DVORN_BENCH=OFF
cmake --build build-run -j "$(nproc)" --target vornNotify vornTestServer

bindir=build-run/app
port=48110
# A configuration the user wrote is never overwritten.
if [ ! -e "$bindir/vornnotify.conf" ]; then
    cat > "$bindir/vornnotify.conf" <<CONF
# Demo configuration written by scripts/run.sh: the test server on this machine.
SERVER_URL 127.0.0.1
SERVER_PORT $port
LOG_LEVEL 63
CONF
fi
mkdir -p "$bindir/vornNotifyLog"

# The test server pushes every line written to this pipe as a warning; the loop below feeds it what is typed.
fifo=build-run/push.fifo
rm -f "$fifo"
mkfifo "$fifo"
exec 3<>"$fifo"
build-run/tools/vornTestServer --port "$port" --user demo:demo123 --push-every 30 <&3 > build-run/testserver.log 2>&1 &
server=$!
trap 'kill $server 2>/dev/null || true; rm -f "$fifo"' EXIT
for _ in $(seq 50); do
    grep -q "listening on" build-run/testserver.log 2>/dev/null && break
    sleep 0.1
done

echo "Demo server on 127.0.0.1:$port (its log: build-run/testserver.log)."
echo "Log in with user name: demo   password: demo123"
echo "A warning arrives every 30 seconds; a line typed here is pushed as a warning at once."
(cd "$bindir" && exec ./vornNotify) &
client=$!
while kill -0 "$client" 2>/dev/null; do
    if read -r -t 1 line; then
        printf '%s\n' "$line" >&3
    elif [ $? -le 128 ]; then
        sleep 1 # no terminal to read from
    fi
done
wait "$client" || true
