#!/bin/sh
# Makes ui/defaultKeySound.mp3, the built-in key sound: an 80 ms blip at 2 kHz, mono 44.1 kHz,
# with a 10 ms fade in and a 30 ms fade out (sox), encoded at 64 kbit/s (lame). The file is
# checked in; run this again only to change the sound.
#   tools/keysound/make_key_sound.sh [output]
set -e
out=${1:-$(dirname "$0")/../../ui/defaultKeySound.mp3}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sox -R -n -r 44100 -c 1 -b 16 "$tmp/blip.wav" synth 0.08 sine 2000 fade t 0.01 0.08 0.03 gain -3
lame --quiet --noreplaygain -m m -b 64 --resample 44.1 "$tmp/blip.wav" "$out"
