# Sourced by scripts/screenshots and scripts/idle-cpu: builds the programs and starts, on
# addresses of their own (127.0.0.5 to 127.0.0.7), a directory server, the demo peer and an
# Xvfb display, with a prepared working directory for the desktop program (the demo peer is
# its pal, both on the session server's presence service). Everything is
# stopped and removed on exit.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build_dir=${KAVOX_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja >/dev/null
ninja -C "$build_dir" kavox kavox-cli kavox-server kavox-vc >&2

session=$(mktemp -d)
server=127.0.0.5:9113
desktop_bind=127.0.0.7
desktop_workdir=$session/desktop
pids=() # stopped last first; a negative one is a process group
stop_session() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill -TERM -- "${pids[i]}" 2>/dev/null || true
        for _ in $(seq 100); do
            kill -0 -- "${pids[i]}" 2>/dev/null || break
            sleep 0.05
        done
    done
    rm -rf "$session"
}
trap stop_session EXIT

# Waits up to 20 s for TEXT in FILE.
wait_for_text() {
    for _ in $(seq 200); do
        grep -q "$1" "$2" 2>/dev/null && return 0
        sleep 0.1
    done
    echo "$(basename "$0"): no \"$1\" in $2" >&2
    return 1
}

"$build_dir/tools/kavox_server/kavox-server" --listen "$server" >"$session/server.log" 2>&1 &
pids+=($!)
# The server answers presence on its own address; both clients look for it there.
presence_server=${server%:*}:10096
cli=("$build_dir/tools/kavox_cli/kavox-cli")
printf '%s\n' "set network \"presence server\" $presence_server" 'quit' |
    "${cli[@]}" --workdir "$session/demo" --bind 127.0.0.6 >/dev/null
setsid ./scripts/demo-peer "$build_dir" "$server" 127.0.0.6 "$session/demo" \
    >"$session/demo.log" 2>&1 </dev/null &
pids+=(-$!)
wait_for_text '"logged_in"' "$session/demo.log"

# The wizard is done and a nickname chosen, as after a first start; the demo peer is a pal.
demo_id=$("$build_dir/tools/kavox_vc/kavox-vc" to-json "$session/demo/auth" |
    python3 -c 'import json, sys; print(json.load(sys.stdin)["id"]["bytes"])')
printf '%s\n' 'set Admin dowiz 0' 'set user username alice' 'set "conn remote" connrecv_audio 1' \
    "set network \"presence server\" $presence_server" "pal-add $demo_id demo" 'quit' |
    "${cli[@]}" --workdir "$desktop_workdir" --bind "$desktop_bind" >/dev/null

display=:$((90 + RANDOM % 400))
Xvfb "$display" -screen 0 1024x700x24 -nolisten tcp >"$session/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=$display QT_QPA_PLATFORM=xcb
for _ in $(seq 100); do
    [ -e "/tmp/.X11-unix/X${display#:}" ] && break
    sleep 0.1
done
desktop=("$build_dir/tools/kavox/kavox" --workdir "$desktop_workdir" --bind "$desktop_bind"
         --directory "$server")
