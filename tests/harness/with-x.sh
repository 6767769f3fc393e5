#!/bin/sh
# with-x.sh CMD [ARGS...]
# Runs CMD on a private X server (Xvfb, 1280x1024, 24 bits) with the openbox
# window manager, and stops both whatever CMD does. DISPLAY is set for CMD.
set -u

work=$(mktemp -d "${TMPDIR:-/tmp}/morvek-x.XXXXXX")
xvfb_pid=
wm_pid=
cleanup() {
    [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# Xvfb picks a free display itself and writes its number to the fd.
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 -dpi 96 3>"$work/display" \
    >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
i=0
while [ ! -s "$work/display" ]; do
    i=$((i + 1))
    if [ $i -gt 100 ] || ! kill -0 "$xvfb_pid" 2>/dev/null; then
        echo "with-x: Xvfb did not start" >&2
        cat "$work/xvfb.log" >&2
        exit 1
    fi
    sleep 0.05
done
DISPLAY=:$(cat "$work/display")
export DISPLAY
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb

HOME_FOR_WM="$work/home"
mkdir -p "$HOME_FOR_WM"
HOME="$HOME_FOR_WM" openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm_pid=$!
i=0
until wmctrl -m >/dev/null 2>&1; do
    i=$((i + 1))
    if [ $i -gt 100 ]; then
        echo "with-x: openbox did not start" >&2
        cat "$work/openbox.log" >&2
        exit 1
    fi
    sleep 0.05
done

"$@"
status=$?
exit $status
