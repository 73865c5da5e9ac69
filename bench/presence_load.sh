#!/usr/bin/env bash
# Starts kavox-server with presence on 127.0.21.1:10096 and runs the presence load generator
# against it. Usage: bench/presence_load.sh BUILD_DIR [generator options, e.g. --clients 2000]
set -euo pipefail
build=${1:?build directory}
shift
tmp=$(mktemp -d)
trap 'kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; rm -rf "$tmp"' EXIT
"$build/tools/kavox_server/kavox-server" --listen 127.0.21.1:0 --db "$tmp/rooms.sqlite" \
    >"$tmp/server.log" &
server_pid=$!
for _ in $(seq 50); do grep -q listening "$tmp/server.log" && break; sleep 0.1; done
"$build/bench/presence_load" --server 127.0.21.1:10096 "$@"
