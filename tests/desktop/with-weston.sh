#!/bin/sh
# with-weston.sh CMD [ARGS...]
# Runs CMD in a Wayland session: weston with XWayland, in a runtime folder of
# its own, stopped by its pid whatever CMD does. CMD sees WAYLAND_DISPLAY,
# XDG_RUNTIME_DIR and DISPLAY (XWayland, started by weston at the first X
# client), and MORVEK_WESTON_LOG.
# Run inside with-x.sh, weston draws into a window there (its X11 backend)
# and has a seat with a pointer and a keyboard, so input can be sent to
# XWayland's clients; on its own it runs headless, where weston has no seat
# and XWayland aborts at the first pointer event that xdotool sends.
set -u

work=$(mktemp -d "${TMPDIR:-/tmp}/morvek-weston.XXXXXX")
weston_pid=
alive() {
    [ -r "/proc/$1/stat" ] && ! grep -q ') Z ' "/proc/$1/stat" 2>/dev/null
}
cleanup() {
    if [ -n "$weston_pid" ]; then
        kill "$weston_pid" 2>/dev/null
        i=0
        while alive "$weston_pid" && [ $i -lt 100 ]; do
            i=$((i + 1))
            sleep 0.02
        done
        alive "$weston_pid" && kill -9 "$weston_pid" 2>/dev/null
    fi
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

mkdir -p "$work/runtime" "$work/home"
chmod 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"
socket=morvek-wayland
# weston binds the first free X display number itself and says which.
if [ -n "${DISPLAY:-}" ]; then
    backend="x11-backend.so --use-pixman"
else
    backend=headless-backend.so
fi
# shellcheck disable=SC2086 # the backend's options are separate words
HOME="$work/home" weston --backend=$backend --xwayland --socket=$socket \
    --width=1280 --height=800 --log="$work/weston.log" >"$work/out.log" 2>&1 &
weston_pid=$!
i=0
until [ -S "$XDG_RUNTIME_DIR/$socket" ] && grep -q "xserver listening on display" "$work/weston.log" 2>/dev/null; do
    i=$((i + 1))
    if [ $i -gt 200 ] || ! alive "$weston_pid"; then
        echo "with-weston: weston did not start" >&2
        cat "$work/weston.log" "$work/out.log" >&2 2>/dev/null
        exit 1
    fi
    sleep 0.05
done
DISPLAY=$(sed -n 's/.*xserver listening on display \(:[0-9]*\).*/\1/p' "$work/weston.log" | head -n 1)
# An absolute path: a harness inside may give CMD another runtime folder.
export DISPLAY WAYLAND_DISPLAY="$XDG_RUNTIME_DIR/$socket" MORVEK_WESTON_LOG="$work/weston.log"
unset QT_QPA_PLATFORM

"$@"
exit $?
