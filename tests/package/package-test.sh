#!/bin/sh
# package-test.sh BUILD_DIR VERSION
# Makes the Debian package from an existing build tree, checks it as Debian's
# tools and a user's desktop see it, unpacks it and runs the unpacked command
# from a folder holding the default track: the window must appear and the
# track be heard. Runs on with-x.sh and with-pulse.sh (DISPLAY, MORVEK_SINK).
set -eu

build=$1
version=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/morvek-package.XXXXXX")
parec_pid=
player_pid=
cleanup() {
    [ -n "$player_pid" ] && kill "$player_pid" 2>/dev/null
    [ -n "$parec_pid" ] && kill "$parec_pid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
pass() {
    echo "PASS: $*"
}

# --- The package, from the build tree as it is (no second compile). -------
cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 || {
    cat "$scratch/cpack.log" >&2
    echo "FAIL: cpack" >&2
    exit 1
}
deb="$scratch/out/morvekmp3_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || {
    ls "$scratch/out" >&2
    echo "FAIL: no $deb" >&2
    exit 1
}
pass "made $(basename "$deb")"

# --- What apt needs: everything the programs link with, and mpg123. --------
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# The libraries' package names are the release's own (Debian 13 renamed some
# for its 64-bit time_t).
. /etc/os-release
case ${VERSION_CODENAME:-} in
bookworm) libraries="libqt6core6 libqt6gui6 libqt6widgets6 libmpg123-0 libout123-0 libtag1v5" ;;
trixie) libraries="libqt6core6t64 libqt6gui6 libqt6widgets6 libmpg123-0t64 libout123-0t64 libtag2" ;;
*)
    echo "FAIL: no library names known for ${PRETTY_NAME:-this system}" >&2
    exit 1
    ;;
esac
for package in mpg123 $libraries; do
    echo "$depends" | tr ',' '\n' | sed 's/^ *//; s/ .*//' | grep -qx "$package" ||
        fail "Depends lacks $package"
done
[ "$(dpkg-deb -f "$deb" Section)" = sound ] || fail "section is not sound"
# apt can install it here: every Depends resolves on this release.
if apt-get install --simulate --no-install-recommends "$deb" >"$scratch/apt.log" 2>&1 &&
    grep -q '^Inst morvekmp3 ' "$scratch/apt.log"; then
    pass "apt would install it"
else
    cat "$scratch/apt.log" >&2
    fail "apt cannot install the package"
fi

# --- The files, their modes and owners. ------------------------------------
# Everything is root's and nothing is writable by others, so the trust
# checks accept the programs and the control.
dpkg-deb -c "$deb" >"$scratch/contents"
id=org.morvek.MorvekMP3
icons=usr/share/icons/hicolor
sort >"$scratch/expected" <<EOF
-rwxr-xr-x ./usr/lib/morvekmp3/MorvekMP3
-rwxr-xr-x ./usr/lib/morvekmp3/regsvr32
-rwxr-xr-x ./usr/lib/morvekmp3/start
-rw-r--r-- ./usr/lib/morvekmp3/mp3play.ocx
-rw-r--r-- ./usr/lib/morvekmp3/start-messages.so
lrwxrwxrwx ./usr/bin/morvekmp3 -> ../lib/morvekmp3/start
-rw-r--r-- ./usr/share/applications/$id.desktop
-rw-r--r-- ./usr/share/metainfo/$id.metainfo.xml
-rw-r--r-- ./$icons/16x16/apps/$id.png
-rw-r--r-- ./$icons/32x32/apps/$id.png
-rw-r--r-- ./$icons/48x48/apps/$id.png
-rw-r--r-- ./$icons/scalable/apps/$id.svg
-rw-r--r-- ./usr/share/man/man1/morvekmp3.1.gz
-rw-r--r-- ./usr/share/doc/morvekmp3/copyright
-rw-r--r-- ./usr/share/doc/morvekmp3/changelog.gz
EOF
# Columns: mode, owner, size, date, time, path (and "-> target" for links).
awk '$1 !~ /^d/ { $2 = $3 = $4 = $5 = ""; print }' "$scratch/contents" |
    sed 's/  */ /g' | sort >"$scratch/files"
if diff -u "$scratch/expected" "$scratch/files"; then
    pass "file list and modes"
else
    fail "file list and modes differ (- expected, + in the package)"
fi
awk '$2 != "root/root" { print "not root'"'"'s: " $0 }
     $1 !~ /^l/ && substr($1, 6, 1) == "w" { print "group-writable: " $0 }
     $1 !~ /^l/ && substr($1, 9, 1) == "w" { print "world-writable: " $0 }' \
    "$scratch/contents" >"$scratch/unsafe"
if [ -s "$scratch/unsafe" ]; then
    cat "$scratch/unsafe" >&2
    fail "owners or modes"
fi

# --- Debian's checker: no errors, and no warnings but the accepted one. ----
# CPack's DEB generator calls ldconfig from postinst and postrm for any
# shared object under /usr/lib, the control module included; harmless.
lintian --fail-on none --pedantic "$deb" >"$scratch/lintian" 2>&1 || fail "lintian did not run"
cat "$scratch/lintian"
if grep -q '^E: ' "$scratch/lintian"; then
    fail "lintian reports errors"
fi
if grep '^W: ' "$scratch/lintian" | grep -v ': maintscript-calls-ldconfig '; then
    fail "lintian warns of more than the accepted"
fi

# --- Unpacked, as a desktop reads it. ---------------------------------------
root="$scratch/root"
dpkg-deb -x "$deb" "$root"
desktop-file-validate "$root/usr/share/applications/$id.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net --pedantic "$root/usr/share/metainfo/$id.metainfo.xml" \
    >"$scratch/appstream" 2>&1 || fail "appstreamcli validate"
cat "$scratch/appstream"
# Its infos name deprecated tags too (developer_name in AppStream 1.0). The
# one accepted: 0.16 (Debian 12) does not know the <developer> tag that 1.0
# asks for instead.
if grep -E '^[EWI]: ' "$scratch/appstream" | grep -v ': unknown-tag developer$'; then
    fail "appstreamcli reports more than the accepted"
fi
# The changelog names the release the package was made on, which alone it
# installs on.
gzip -dc "$root/usr/share/doc/morvekmp3/changelog.gz" | grep -qF "packaged for $PRETTY_NAME." ||
    fail "the changelog does not name ${PRETTY_NAME:-this release}"
grep -qx "Icon=$id" "$root/usr/share/applications/$id.desktop" || fail "Icon is not $id"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" \
    "$root/usr/share/metainfo/$id.metainfo.xml" || fail "metainfo does not name $id.desktop"
grep -q '<screenshot' "$root/usr/share/metainfo/$id.metainfo.xml" || fail "no screenshot"

# --- The unpacked command, run as a user runs it. ---------------------------
music="$scratch/music"
mkdir -p "$music" "$scratch/data"
sox -n -r 44100 -c 2 -b 16 "$scratch/tone.wav" synth 3 sine 440 vol 0.5
lame --quiet "$scratch/tone.wav" "$music/deftones - change.mp3"

parec -d "$MORVEK_SINK.monitor" --format=s16le --rate=44100 --channels=1 --latency-msec=10 \
    --raw >"$scratch/sink.raw" &
parec_pid=$!

(cd "$music" && XDG_DATA_HOME="$scratch/data" "$root/usr/bin/morvekmp3") \
    >"$scratch/launcher.log" 2>&1 &
launcher_pid=$!

visible() {
    xdotool search --onlyvisible "$1" "$2" 2>/dev/null | head -n 1
}
window=
box_answered=
i=0
while [ "$i" -lt 150 ] && [ -z "$window" ]; do
    # The registration tool tells its outcome in a box; a user answers it.
    if [ -z "$box_answered" ]; then
        box=$(visible --name '^RegSvr32$')
        if [ -n "$box" ]; then
            xdotool windowactivate --sync "$box" key Return 2>/dev/null || true
            box_answered=yes
        fi
    fi
    window=$(visible --classname '^MorvekMP3$')
    [ -n "$window" ] || sleep 0.1
    i=$((i + 1))
done
wait "$launcher_pid" || fail "the launcher exited with $?: $(cat "$scratch/launcher.log")"
if [ -z "$window" ]; then
    cat "$scratch/launcher.log" >&2
    fail "the player's window did not appear"
    exit 1
fi
player_pid=$(xdotool getwindowpid "$window")
exe=$(readlink "/proc/$player_pid/exe")
[ "$exe" = "$root/usr/lib/morvekmp3/MorvekMP3" ] ||
    fail "the window belongs to $exe, not to the unpacked player"
pass "window $window of $exe"

sleep 5 # the track is 3 s long
kill "$player_pid"
player_pid=
kill "$parec_pid"
wait "$parec_pid" 2>/dev/null || true
parec_pid=

# What the sink played, from the first to the last sound above -40 dB.
sox -t raw -r 44100 -e signed -b 16 -c 1 "$scratch/sink.raw" -n \
    silence 1 0.01 -40d reverse silence 1 0.01 -40d reverse stat 2>"$scratch/stat" || true
heard=$(sed -n 's/^Length (seconds): *//p' "$scratch/stat")
hertz=$(sed -n 's/^Rough *frequency: *//p' "$scratch/stat")
echo "heard ${heard:-nothing} s at ${hertz:-?} Hz"
awk -v s="${heard:-0}" -v f="${hertz:-0}" \
    'BEGIN { exit !(s >= 2.9 && s <= 3.1 && f >= 430 && f <= 450) }' ||
    fail "the sink did not hear the 3 s tone at 440 Hz"

[ "$failures" -eq 0 ] || exit 1
pass "the package"
