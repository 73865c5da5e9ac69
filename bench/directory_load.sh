#!/usr/bin/env bash
# Starts kavox-server on 127.0.19.1 with a throw-away room file and runs the load generator
# against it. Usage: bench/directory_load.sh BUILD_DIR [generator options, e.g. --clients 2000]
set -euo pipefail
build=${1:?build directory}
shift
tmp=$(mktemp -d)
trap 'kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; rm -rf "$tmp"' EXIT
# Logins are not rate-limited here: the generator logs in thousands from a few addresses.
"$build/tools/kavox_server/kavox-server" --listen 127.0.19.1:9113 --db "$tmp/rooms.sqlite" \
    --login-rate 1000000 --login-burst 100000 >"$tmp/server.log" &
server_pid=$!
for _ in $(seq 50); do grep -q listening "$tmp/server.log" && break; sleep 0.1; done
"$build/bench/directory_load" --server 127.0.19.1:9113 --server-pid "$server_pid" "$@"
echo "server log lines: $(wc -l <"$tmp/server.log"), errors: $(grep -c -v -E ' (connect|login|logout|close|listening) ' "$tmp/server.log" || true)"
