#!/bin/sh
# with-x.sh CMD [ARGS...]
# Runs CMD on a private X server (Xvfb, 24 bits) with a window manager, and
# stops them whatever CMD does. DISPLAY is set for CMD.
#   MORVEK_SCREEN  the screen's size, WIDTHxHEIGHT (default 1280x1024).
#   MORVEK_WM   openbox (the default), xfwm4, metacity, mutter (X11 mode) or
#               kwin (kwin_x11). Those that need a session bus get their own.
#   MORVEK_DPI  if set, Xft.dpi in the server's resources (Qt and the window
#               managers scale by it).
# CMD also sees MORVEK_WM, and MORVEK_X_DIR (logs of the server and the window
# manager). A window manager that does not start fails the run, loudly.
set -u
. "$(dirname "$0")"/processes.sh

wm=${MORVEK_WM:-openbox}
work=$(mktemp -d "${TMPDIR:-/tmp}/morvek-x.XXXXXX")
xvfb_pid=
wm_pid=
bus_pid=

cleanup() {
    stop "$wm_pid"
    stop "$bus_pid"
    stop "$xvfb_pid"
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

fail() {
    echo "with-x: $1" >&2
    for log in "$work"/*.log; do
        [ -s "$log" ] && { echo "--- $log" >&2; tail -n 40 "$log" >&2; }
    done
    exit 1
}

case $wm in
openbox) wm_name=Openbox ;;
xfwm4) wm_name=Xfwm4 ;;
metacity) wm_name=Metacity ;;
mutter) wm_name=Mutter ;;
kwin) wm_name=KWin ;;
*) echo "with-x: unknown window manager '$wm' (MORVEK_WM)" >&2; exit 2 ;;
esac

# Xvfb picks a free display itself and writes its number to the fd. With
# -noreset the resources set below outlive the last client's leaving.
Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 "${MORVEK_SCREEN:-1280x1024}x24" -dpi 96 3>"$work/display" \
    >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
i=0
while [ ! -s "$work/display" ]; do
    i=$((i + 1))
    if [ $i -gt 100 ] || ! alive "$xvfb_pid"; then
        fail "Xvfb did not start"
    fi
    sleep 0.05
done
DISPLAY=:$(cat "$work/display")
export DISPLAY
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb
export MORVEK_WM="$wm" MORVEK_X_DIR="$work"

if [ -n "${MORVEK_DPI:-}" ]; then
    echo "Xft.dpi: $MORVEK_DPI" | xrdb -merge - || fail "xrdb could not set Xft.dpi"
    xrdb -query | grep -q "^Xft.dpi:[[:space:]]*$MORVEK_DPI\$" || fail "Xft.dpi did not stay set"
fi

# The window manager gets a home and runtime folder of its own, so it reads
# no user's settings and leaves nothing behind.
# So does its session bus, which starts the services it asks for (xfconfd,
# kglobalaccel) with the bus's own environment.
mkdir -p "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
# Its programs stay off the accessibility bus: mutter's frames (GTK 4) would
# otherwise have its bus start a second one, whose launcher takes the root
# window's AT_SPI_BUS, so that a screen reader on the display reads that bus
# and not the session's the player is on.
wm_env() {
    env GTK_A11Y=none NO_AT_BRIDGE=1 HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/home/.config" \
        XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache" \
        XDG_STATE_HOME="$work/home/.local/state" "$@"
}
run_wm() {
    wm_env "$@" >"$work/wm.log" 2>&1 &
    wm_pid=$!
}

# xfwm4 reads its settings over D-Bus (xfconfd), mutter and kwin want a
# session bus too; openbox and metacity do without.
case $wm in
xfwm4 | mutter | kwin)
    bus=$(wm_env dbus-launch --sh-syntax) || fail "dbus-launch failed"
    eval "$bus"
    bus_pid=$DBUS_SESSION_BUS_PID
    export DBUS_SESSION_BUS_ADDRESS
    ;;
esac

case $wm in
openbox) run_wm openbox --sm-disable ;;
xfwm4) run_wm xfwm4 --compositor=off --sm-client-disable ;;
metacity) run_wm metacity --replace --sm-disable ;;
mutter) run_wm mutter --x11 --replace --sm-disable ;;
kwin) run_wm kwin_x11 --replace ;;
esac

# Ready once the window manager's check window names it (wmctrl -m) and it
# still runs.
i=0
until wmctrl -m 2>/dev/null | grep -qi "^Name: .*$wm_name"; do
    i=$((i + 1))
    if [ $i -gt 400 ] || ! alive "$wm_pid"; then
        fail "$wm did not start"
    fi
    sleep 0.05
done

"$@"
status=$?
exit $status
