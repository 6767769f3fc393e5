#!/bin/sh
# Installs what the start-up benchmark needs beyond the build's own
# packages: Audacious, the peer it is measured against, and libpulse's
# headers for its probe of the recorder's delay. A second run costs nothing.
set -eu
missing=""
for p in audacious audacious-plugins libpulse-dev strace xdotool mpg123; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
        missing="$missing $p"
done
[ -z "$missing" ] && exit 0
SUDO=; [ "$(id -u)" -ne 0 ] && SUDO=sudo
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $missing
