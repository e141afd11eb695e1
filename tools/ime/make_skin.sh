#!/bin/sh
# Writes the input method's six skin images into the resource image root (ui/): the write and
# candidate areas (flat colours the view stretches over each half of its window) and the up and
# down page arrows, black for "more in that direction" and white for "none". Same bytes on any
# machine: ffmpeg's lavfi sources, one frame, a palette without dithering.
set -eu
out=${1:-$(dirname "$0")/../../ui}
gif() { # name width height filter
  ffmpeg -v error -y -f lavfi -i "color=c=0x000000:s=$2x$3:d=1,format=rgb24,$4" -frames:v 1 -threads 1 \
    -vf "split[a][b];[a]palettegen=max_colors=8:reserve_transparent=0:stats_mode=full[p];[b][p]paletteuse=dither=none" \
    -bitexact "$out/$1"
}
# Flat areas: a pale blue write area over a pale grey candidate area.
gif write_area.gif 64 40 "geq=r=200:g=220:b=240"
gif candicate_area.gif 64 40 "geq=r=232:g=232:b=232"
# Arrows 14 x 9: a triangle in the arrow colour on the write area's colour.
up='lte(abs(X-6.5)*9,Y*7+3)'
down='lte(abs(X-6.5)*9,(8-Y)*7+3)'
arrow() { # name inside colour
  gif "$1" 14 9 "geq=r='if($2,$3,200)':g='if($2,$3,220)':b='if($2,$3,240)'"
}
arrow black_up.gif "$up" 0
arrow white_up.gif "$up" 255
arrow black_down.gif "$down" 0
arrow white_down.gif "$down" 255
