#!/bin/sh
# Installs the Debian packages the build, the player and the tests need,
# only when one of them is missing, so a second run costs nothing.
set -eu

PACKAGES="
cmake g++ make pkg-config clang libclang-rt-dev
qt6-base-dev libgl-dev libxcb1-dev
libmpg123-dev mpg123 libtag1-dev zlib1g-dev libpulse-dev
lame pulseaudio pulseaudio-utils libasound2-plugins
xvfb openbox x11-utils xdotool wmctrl imagemagick x11-xserver-utils
xfwm4 xfconf dbus-x11 metacity mutter kwin-x11 kwin-wayland weston xwayland
pipewire wireplumber pipewire-pulse sox playerctl dbus-bin libglib2.0-bin
at-spi2-core python3-pyatspi dbus-daemon
libmount-dev libxcb-ewmh-dev libelf-dev
dpkg-dev lintian desktop-file-utils appstream file
fonts-wine fonts-dejavu-core
"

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
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $missing
fi
