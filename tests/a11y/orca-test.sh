#!/bin/sh
# orca-test.sh APP_DIR
# The player as a blind user meets it: the real Orca, speaking through a
# speech-dispatcher of this test's own whose one voice writes each text it is
# given to a file, on the X server and window manager of with-x.sh. One real
# click on the window, then the keys; every step waits for what Orca says.
set -u
. "$(dirname "$0")"/../harness/processes.sh

app=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/morvek-orca.XXXXXX")
bus_pid='' launcher_pid='' speech_pid='' orca_pid='' player_pid=''

cleanup() {
    stop "$player_pid"
    stop "$orca_pid"
    [ -r "$work/speech.pid" ] && stop "$(cat "$work/speech.pid")"
    stop "$speech_pid"
    stop "$launcher_pid"
    stop "$bus_pid"
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

spoken=$work/spoken.txt
fail() {
    echo "orca-test: $1" >&2
    echo "--- Orca said:" >&2
    tr '\n' ' ' <"$spoken" >&2 2>/dev/null
    echo >&2
    [ -s "$work/orca.log" ] && { echo "--- orca.log" >&2; tail -n 30 "$work/orca.log" >&2; }
    exit 1
}

# Orca keeps its settings in the HOME it finds: a fresh one, as on a first
# start, with nothing of the user's.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$work/speech-log" "$work/speech/modules" "$work/music" "$work/records"
chmod 700 "$XDG_RUNTIME_DIR"
: >"$spoken"

# A session bus of our own and the accessibility bus on it.
eval "$(dbus-daemon --session --fork --print-address=1 --print-pid=1 | {
    read -r address
    read -r pid
    echo "DBUS_SESSION_BUS_ADDRESS='$address'; bus_pid=$pid"
})"
export DBUS_SESSION_BUS_ADDRESS
[ -n "$bus_pid" ] || fail "no session bus"
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/atspi.log" 2>&1 &
launcher_pid=$!

# The voice: each text goes to the file, one line per text.
cat >"$work/speech/speechd.conf" <<CONF
LogLevel 3
LogDir "$work/speech-log"
AddModule "file" "sd_generic" "file.conf"
DefaultModule file
DefaultLanguage "en"
CONF
cat >"$work/speech/modules/file.conf" <<CONF
GenericExecuteSynth "printf '%s\\\\n' \\"\\\$DATA\\" >> $spoken"
GenericLanguage "en" "en" "utf-8"
AddVoice "en" "MALE1" "en"
CONF
# Its stdin held open (0.12 ends as soon as its stdin does, and a test's is
# empty); its socket where 0.11 and 0.12 both put it, in the private
# runtime folder; and Orca started once it is there.
socket=$XDG_RUNTIME_DIR/speech-dispatcher/speechd.sock
mkfifo "$work/speech.in"
speech-dispatcher -s -t 0 -C "$work/speech" -c unix_socket \
    -m /usr/lib/speech-dispatcher-modules -P "$work/speech.pid" -L "$work/speech-log" \
    <>"$work/speech.in" >"$work/speech.out" 2>&1 &
speech_pid=$!
export SPEECHD_ADDRESS="unix_socket:$socket"
tries=0
until [ -S "$socket" ]; do
    tries=$((tries + 1))
    [ "$tries" -le 100 ] || fail "speech-dispatcher made no socket within 5 s"
    sleep 0.05
done

# waits_for REGEX SECONDS: waits until Orca has said REGEX since the last
# match (the texts joined by blanks, in any case), and moves past it.
said_up_to=0
waits_for() {
    at=$(/usr/bin/python3 - "$spoken" "$said_up_to" "$1" "$2" <<'PY'
import re, sys, time
path, start, pattern, seconds = sys.argv[1], int(sys.argv[2]), sys.argv[3], float(sys.argv[4])
deadline = time.monotonic() + seconds
while True:
    with open(path, encoding="utf-8", errors="replace") as f:
        text = " ".join(f.read().split("\n"))
    found = re.compile(pattern, re.IGNORECASE).search(text, start)
    if found:
        print(found.end())
        sys.exit(0)
    if time.monotonic() > deadline:
        sys.exit(1)
    time.sleep(0.05)
PY
) || fail "Orca did not say /$1/ within $2 s"
    said_up_to=$at
}

orca --replace >"$work/orca.log" 2>&1 &
orca_pid=$!
waits_for 'Screen reader on\.' 20

# The player, with its control registered, in a folder of two tracks. Orca
# turned the accessibility on; nothing here asks the player for it.
XDG_DATA_HOME="$work/records" "$app/regsvr32" /s "$app/mp3play.ocx" || fail "regsvr32 /s failed"
: >"$work/music/a.mp3"
: >"$work/music/b.mp3"
(cd "$work/music" && XDG_DATA_HOME="$work/records" exec "$app/MorvekMP3") >"$work/player.log" 2>&1 &
player_pid=$!
window=$(xdotool search --sync --onlyvisible --pid "$player_pid" | head -n 1)
[ -n "$window" ] || fail "the player's window did not show"

# One click into the window, on the logo, where no control is.
xdotool mousemove --window "$window" 200 250 click 1 || fail "xdotool click"
waits_for 'Morvek MP3 player frame\b' 10
waits_for 'Drive combo box\b' 5

# A button's role as at-spi2-core names it: "push button" up to Debian 12,
# "button" from Debian 13 on. Orca 48 (Debian 13) ends a control's
# description without the full stop that Orca 43 puts there.
button='(push )?button\b'
# key KEY REGEX: a key typed, then what Orca says of it.
key() {
    xdotool key "$1" || fail "xdotool key $1"
    waits_for "$2" 5
}
key Tab 'Folders\.? List with [0-9]+ items\b'
key Tab 'Files\.? List with 2 items\b'
key Tab "Pause $button"
key Tab "Stop $button"
# Pressed, Stop becomes Play: heard as it is seen.
key space 'Play\b'
key Tab "Roll up $button"
key space 'Unroll\b'
key space 'Roll up\b'

echo "orca-test: Orca said: $(tr '\n' ' ' <"$spoken")"
