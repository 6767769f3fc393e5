#!/bin/sh
# with-wayland.sh CMD [ARGS...]
# Runs CMD in a Wayland session with XWayland, in a runtime folder of its
# own, and stops the compositor (and its session bus) by their pids whatever
# CMD does. MORVEK_COMPOSITOR chooses it:
#   weston  (the default) weston 10. Run inside with-x.sh it draws into a
#           window there (its X11 backend) and has a seat with a pointer;
#           headless it has no seat, and XWayland aborts at the first
#           pointer event that xdotool sends.
#   mutter  GNOME's compositor, headless with one virtual monitor.
#   kwin    KDE's kwin_wayland, on a virtual framebuffer.
# CMD sees WAYLAND_DISPLAY (an absolute path), DISPLAY and XAUTHORITY for
# XWayland, MORVEK_COMPOSITOR, and MORVEK_WAYLAND_DIR (the compositor's log
# is compositor.log there).
set -u
. "$(dirname "$0")/../harness"/processes.sh

compositor=${MORVEK_COMPOSITOR:-weston}
work=$(mktemp -d "${TMPDIR:-/tmp}/morvek-wayland.XXXXXX")
comp_pid=
bus_pid=

cleanup() {
    stop "$comp_pid" 150
    stop "$bus_pid"
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

fail() {
    echo "with-wayland: $1" >&2
    tail -n 40 "$work/compositor.log" >&2 2>/dev/null
    exit 1
}

log="$work/compositor.log"
mkdir -p "$work/runtime" "$work/home"
chmod 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime" HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
outer_display=${DISPLAY:-}
unset DISPLAY WAYLAND_DISPLAY XAUTHORITY QT_QPA_PLATFORM

case $compositor in
mutter | kwin)
    bus=$(dbus-launch --sh-syntax) || fail "dbus-launch failed"
    eval "$bus"
    bus_pid=$DBUS_SESSION_BUS_PID
    export DBUS_SESSION_BUS_ADDRESS
    ;;
esac

# Each names its XWayland display in its own way; display() prints it once
# it is known.
case $compositor in
weston)
    socket=wayland-morvek
    # weston binds the first free X display number itself and says which.
    if [ -n "$outer_display" ]; then
        DISPLAY=$outer_display weston --backend=x11-backend.so --use-pixman --xwayland \
            --socket=$socket --width=1280 --height=800 --log="$log" >"$work/out.log" 2>&1 &
    else
        weston --backend=headless-backend.so --xwayland --socket=$socket --width=1280 \
            --height=800 --log="$log" >"$work/out.log" 2>&1 &
    fi
    comp_pid=$!
    display() { sed -n 's/.*xserver listening on display \(:[0-9]*\).*/\1/p' "$log" | head -n 1; }
    xauth() { :; }
    ;;
mutter)
    socket=wayland-0
    mutter --wayland --headless --virtual-monitor 1280x800 --sm-disable >"$log" 2>&1 &
    comp_pid=$!
    display() { sed -n 's/.*Using public X11 display \(:[0-9]*\).*/\1/p' "$log" | head -n 1; }
    xauth() { ls "$XDG_RUNTIME_DIR"/.mutter-Xwaylandauth.* 2>/dev/null | head -n 1; }
    ;;
kwin)
    socket=wayland-morvek
    # kwin_wayland is installed with a file capability (cap_sys_resource);
    # where that is outside the bounding set (a container) exec refuses it
    # with EPERM, and a copy without the capability runs the same program.
    kwin=kwin_wayland
    if ! kwin_wayland --version >/dev/null 2>&1; then
        cp "$(command -v kwin_wayland)" "$work/kwin_wayland" || fail "kwin_wayland not found"
        kwin="$work/kwin_wayland"
    fi
    # kwin starts the programs named after its options once its sockets are
    # ready, with DISPLAY and XAUTHORITY set for its XWayland (kwin 6 starts
    # XWayland itself only when the first X client connects): one of them
    # writes those down.
    cat >"$work/report-x.sh" <<REPORT
#!/bin/sh
printf '%s\n%s\n' "\$DISPLAY" "\${XAUTHORITY:-}" >"$work/x.part"
mv "$work/x.part" "$work/x"
REPORT
    chmod +x "$work/report-x.sh"
    "$kwin" --virtual --xwayland --socket $socket --width 1280 --height 800 --no-lockscreen \
        --no-global-shortcuts --no-kactivities "$work/report-x.sh" >"$log" 2>&1 &
    comp_pid=$!
    display() { [ -s "$work/x" ] && sed -n 1p "$work/x"; }
    xauth() { sed -n 2p "$work/x"; }
    ;;
*)
    echo "with-wayland: unknown compositor '$compositor' (MORVEK_COMPOSITOR)" >&2
    exit 2
    ;;
esac

i=0
until [ -S "$XDG_RUNTIME_DIR/$socket" ] && [ -n "$(display)" ]; do
    i=$((i + 1))
    if [ $i -gt 400 ] || ! alive "$comp_pid"; then
        fail "$compositor did not start"
    fi
    sleep 0.05
done
DISPLAY=$(display)
# An absolute path: a harness inside may give CMD another runtime folder.
export DISPLAY WAYLAND_DISPLAY="$XDG_RUNTIME_DIR/$socket"
export MORVEK_COMPOSITOR="$compositor" MORVEK_WAYLAND_DIR="$work"
auth=$(xauth)
[ -n "$auth" ] && export XAUTHORITY="$auth"
# XWayland answers once it runs (weston starts it at the first client).
i=0
until xprop -root >/dev/null 2>&1; do
    i=$((i + 1))
    [ $i -gt 200 ] && fail "XWayland on $DISPLAY does not answer"
    sleep 0.05
done

"$@"
exit $?
