#!/bin/sh
# make-corpus.sh DIR
# Fills DIR with the fuzzer's seeds: short tones encoded by lame in the
# shapes a player meets (tag kinds, CBR and VBR with and without the LAME
# header, mono and stereo, low rates, a file of a few frames, a change of
# format in the middle of a track). Small on
# purpose: every seed is played on every fuzz run.
set -eu
[ "$#" -eq 1 ] || { echo "usage: make-corpus.sh DIR" >&2; exit 2; }
out=$1
mkdir -p "$out"
work=$(mktemp -d "${TMPDIR:-/tmp}/morvek-corpus.XXXXXX")
trap 'rm -rf "$work"' EXIT
export LC_ALL=C.UTF-8

# raw 16-bit little-endian PCM: a rising sweep, stereo or mono, at RATE.
pcm() { # FILE RATE CHANNELS SECONDS
    LC_ALL=C awk -v rate="$2" -v ch="$3" -v secs="$4" 'BEGIN {
        n = int(rate * secs); ph = 0
        for (i = 0; i < n; i++) {
            ph += 2 * 3.14159265 * (300 + 2000 * i / n) / rate
            v = int(12000 * sin(ph)); if (v < 0) v += 65536
            for (c = 0; c < ch; c++) printf "%c%c", v % 256, int(v / 256)
        }
    }' > "$1"
}

enc() { # NAME RATE CHANNELS SECONDS LAME-OPTIONS...
    name=$1 rate=$2 ch=$3 secs=$4
    shift 4
    mode=j
    [ "$ch" -eq 1 ] && mode=m
    pcm "$work/in.raw" "$rate" "$ch" "$secs"
    khz=$(awk -v r="$rate" 'BEGIN { printf "%g", r / 1000 }')
    lame --quiet -r -s "$khz" --bitwidth 16 --signed --little-endian -m "$mode" "$@" \
        - "$out/$name" < "$work/in.raw" 2>"$work/lame.log" || { cat "$work/lame.log" >&2; exit 1; }
}

le32() { # the number as four little-endian bytes, as printf escapes
    printf '\\%03o\\%03o\\%03o\\%03o' $(($1 & 255)) $((($1 >> 8) & 255)) \
        $((($1 >> 16) & 255)) $((($1 >> 24) & 255))
}

# An APEv2 tag (items, then the footer) after the audio: lame writes none.
apetag() { # FILE KEY VALUE [KEY VALUE...]
    file=$1
    shift
    : > "$work/items"
    count=0
    while [ "$#" -ge 2 ]; do
        len=$(printf '%s' "$2" | wc -c)
        printf "$(le32 "$len")$(le32 0)" >> "$work/items"
        printf '%s\000%s' "$1" "$2" >> "$work/items"
        count=$((count + 1))
        shift 2
    done
    size=$(($(wc -c < "$work/items") + 32))
    cat "$work/items" >> "$file"
    printf "APETAGEX$(le32 2000)$(le32 "$size")$(le32 "$count")$(le32 0)" >> "$file"
    printf '\000\000\000\000\000\000\000\000' >> "$file"
}

enc plain-cbr128.mp3 44100 2 0.5 -b 128
enc id3v2-cbr.mp3 44100 2 0.5 -b 96 --add-id3v2 --tt "Tïtle" --ta "Ärtist" --tl "Album" \
    --ty 1999 --tc "comment"
enc id3v1-only.mp3 44100 2 0.5 -b 64 --id3v1-only --tt Title --ta Artist --tl Album --ty 2003
enc both-tags-mono.mp3 22050 1 0.5 -b 32 --tt Title --ta Artist --tl Album --ty 2010 --add-id3v2
enc vbr-lame-header.mp3 44100 2 0.7 -V 5
enc vbr-no-header.mp3 44100 2 0.7 -V 5 -t
enc mono-16k-mpeg2.mp3 16000 1 0.5 -b 24
enc mono-8k-mpeg25.mp3 8000 1 0.5 -b 8
enc stereo-48k-abr.mp3 48000 2 0.4 --abr 160
enc tiny-few-frames.mp3 44100 2 0.03 -b 32 -t
enc apetag-cbr.mp3 32000 2 0.4 -b 64
apetag "$out/apetag-cbr.mp3" Title "Ape title" Artist "Ape artist" Album "Ape album" Year 2020
# Two files made one: the format changes in the middle of the track, and the
# output plays out the first part before it is begun in the second's.
enc part-a.mp3 44100 2 0.3 -b 64
enc part-b.mp3 48000 1 0.3 -b 32
cat "$out/part-a.mp3" "$out/part-b.mp3" > "$out/format-change-44k-stereo-48k-mono.mp3"
rm "$out/part-a.mp3" "$out/part-b.mp3"

be32() { # the number as four big-endian bytes, as printf escapes
    printf '\\%03o\\%03o\\%03o\\%03o' $((($1 >> 24) & 255)) $((($1 >> 16) & 255)) \
        $((($1 >> 8) & 255)) $(($1 & 255))
}
syncsafe() { # the number as an ID3v2 size: four bytes of seven bits
    printf '\\%03o\\%03o\\%03o\\%03o' $((($1 >> 21) & 127)) $((($1 >> 14) & 127)) \
        $((($1 >> 7) & 127)) $(($1 & 127))
}
frame23() { # ID BODY-ESCAPES [CLAIMED-SIZE]: an ID3v2.3 frame
    body=$(printf "$2" | wc -c)
    printf "$1$(be32 "${3:-$body}")\\000\\000$2"
}
frame24() { # ID BODY-ESCAPES: an ID3v2.4 frame
    printf "$1$(syncsafe "$(printf "$2" | wc -c)")\\000\\000$2"
}

tag() { # VERSION FRAMES-FILE: an ID3v2 tag holding the frames
    printf "ID3\\00$1\\000\\000$(syncsafe "$(wc -c < "$2")")"
    cat "$2"
}

# The heads of files whose headers lie: the fuzzer's inputs are small, so
# the claims run past the end here, where in a real file they need not.
plain=$out/plain-cbr128.mp3
{ printf "ID3\\003\\000\\000$(syncsafe 268435455)"; frame23 TIT2 '\000Claims all'; cat "$plain"; } \
    > "$out/id3v2-claims-256mib.mp3"
{ frame23 TPE1 '\000Artist'; frame23 TIT2 '\000Huge title' 209715200; } > "$work/frames"
{ tag 3 "$work/frames"; cat "$plain"; } > "$out/id3v2-frame-claims-200mib.mp3"
{ cat "$plain"; printf "APETAGEX$(le32 2000)$(le32 1073741824)$(le32 1)$(le32 0)"
  printf '\000\000\000\000\000\000\000\000'; } > "$out/apev2-claims-1gib.mp3"
cp "$out/vbr-lame-header.mp3" "$out/xing-claims-4g-frames.mp3"
xing=$(grep -obUa Xing "$out/xing-claims-4g-frames.mp3" | head -n 1 | cut -d: -f1)
printf '\377\377\377\377' | dd of="$out/xing-claims-4g-frames.mp3" bs=1 seek=$((xing + 8)) \
    conv=notrunc 2>/dev/null
{ head -c 20000 /dev/zero; cat "$plain"; } > "$out/junk-before-audio.mp3"
# An APEv2 tag dense with items, the title after them all, and one whose
# title claims more than a text may be, with the artist behind it.
set -- Artist "Ape artist"
i=0
while [ "$i" -lt 1500 ]; do
    set -- "$@" "K$i" ""
    i=$((i + 1))
done
cp "$plain" "$out/apev2-dense-items.mp3"
apetag "$out/apev2-dense-items.mp3" "$@" Title "Late title"
{ printf "$(le32 10)$(le32 0)Artist\000Ape artist$(le32 71680)$(le32 0)Title\000Huge title"
} > "$work/items"
{ cat "$plain" "$work/items"
  printf "APETAGEX$(le32 2000)$(le32 $(($(wc -c < "$work/items") + 32)))$(le32 2)$(le32 0)"
  printf '\000\000\000\000\000\000\000\000'; } > "$out/apev2-value-claims-70kib.mp3"
# TYER in a 2.4 tag, UTF-16 without a byte-order mark, several values, and
# a last frame that runs past the tag's end.
{ frame24 TYER '\0002004'; frame24 TPE1 '\001A\000r\000t\000'; frame24 TALB '\003One\000Two'
  frame23 TIT2 '\000Cut\000' 5000; } > "$work/frames"
{ tag 4 "$work/frames"; cat "$plain"; } > "$out/id3v24-as-written.mp3"
