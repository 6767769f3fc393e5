#!/bin/sh
# setup-deps.sh [build|player|tests]
# Installs the Debian packages (Debian 12 or 13) that one use of the project
# needs, only when one of them is missing, so a second run costs nothing:
#   build   to build the programs and the Debian package, and to play
#   player  build, and what run-player.sh needs to show and play the demo
#           with no desktop (a virtual X server, a sound server, lame)
#   tests   (the default) player, and every tool the tests and their
#           harness call: five window managers, Wayland compositors,
#           PipeWire, the screen reader and its bus, clang, the package checkers
# Each list names every program the scripts call, not only what the others
# happen to bring in.
set -eu

group=${1:-tests}

# The release decides the few names that changed between Debian 12 and 13.
. /etc/os-release
case ${VERSION_ID:-} in
12) taglib=libtag1-dev ;;
*) taglib=libtag-dev ;;
esac

BUILD="
cmake g++ make pkg-config dpkg-dev file
qt6-base-dev libgl-dev libxcb1-dev libxcb-ewmh-dev libfontconfig-dev libdbus-1-dev
libmpg123-dev mpg123 $taglib zlib1g-dev libpulse-dev libmount-dev libacl1-dev libelf-dev
"
PLAYER="
lame xvfb openbox wmctrl x11-utils xdotool imagemagick
pulseaudio pulseaudio-utils fonts-wine fonts-dejavu-core
"
TESTS="
clang libclang-rt-dev
x11-xserver-utils xfwm4 xfconf dbus-x11 metacity mutter kwin-x11
kwin-wayland weston xwayland
pipewire wireplumber pipewire-pulse libasound2-plugins sox
dbus-daemon dbus-bin libglib2.0-bin systemd playerctl procps passwd
at-spi2-core python3 python3-pyatspi orca speech-dispatcher
lintian desktop-file-utils appstream
libfuse3-dev fuse3 acl e2fsprogs mount
"

case $group in
build) PACKAGES=$BUILD ;;
player) PACKAGES="$BUILD $PLAYER" ;;
tests) PACKAGES="$BUILD $PLAYER $TESTS" ;;
*)
    echo "usage: setup-deps.sh [build|player|tests]" >&2
    exit 2
    ;;
esac

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

if [ -n "$missing" ]; then
    if [ "$(id -u)" -ne 0 ]; then
        SUDO=sudo
    else
        SUDO=
    fi
    echo "Installing:$missing"
    $SUDO apt-get update
    # shellcheck disable=SC2086 # one package per word
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
fi
