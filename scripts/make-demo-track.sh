#!/bin/sh
# make-demo-track.sh DIR
# Writes "DIR/deftones - change.mp3", the track the player plays as it starts
# in DIR: a melody of 3.75 seconds made here as raw samples and encoded by lame,
# tagged with this project's own demo texts.
set -eu

if [ $# -ne 1 ]; then
    echo "usage: $0 DIR" >&2
    exit 2
fi
dir=$1
mkdir -p "$dir"
out="$dir/deftones - change.mp3"

work=$(mktemp -d "${TMPDIR:-/tmp}/morvek-demo.XXXXXX")
trap 'rm -rf "$work"' EXIT

# 16-bit signed little-endian mono at 44100 Hz. Each note has a short attack,
# a decay and a soft end, and two overtones, so it sounds like a plucked
# string rather than a test tone. LC_ALL=C makes awk write bytes, not
# characters.
LC_ALL=C awk -v rate=44100 '
BEGIN {
    n = split("440 554.37 659.26 880 659.26 554.37 440 493.88 554.37 440", freq, " ")
    split("0.3 0.3 0.3 0.45 0.3 0.3 0.3 0.3 0.3 0.9", len, " ")
    pi = atan2(0, -1)
    for (i = 1; i <= n; i++) {
        samples = int(len[i] * rate)
        for (s = 0; s < samples; s++) {
            t = s / rate
            env = exp(-3 * t / len[i])
            if (t < 0.01) env *= t / 0.01
            left = (samples - s) / rate
            if (left < 0.02) env *= left / 0.02
            w = 2 * pi * freq[i] * t
            v = int(0.45 * 32767 * env * (sin(w) + 0.3 * sin(2 * w) + 0.1 * sin(3 * w)) / 1.4)
            if (v < 0) v += 65536
            printf "%c%c", v % 256, int(v / 256)
        }
    }
}' >"$work/melody.raw"

# lame reads the tag texts in the locale's encoding and writes them as UTF-16.
# Its stderr is shown only when it fails: with -r it always warns that its
# sound-file reader might not honour raw input, and here it does.
LC_ALL=C.UTF-8 lame --quiet -r -s 44.1 --bitwidth 16 --signed --little-endian -m m \
    --add-id3v2 \
    --tt "Wechselspiel in A" \
    --ta "Die Probetöne" \
    --tl "Ständchen für Prüfstände" \
    --ty "2024" \
    "$work/melody.raw" "$work/track.mp3" 2>"$work/lame.log" || {
    cat "$work/lame.log" >&2
    exit 1
}
mv "$work/track.mp3" "$out"
echo "$out"
