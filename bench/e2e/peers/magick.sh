#!/usr/bin/env bash
# ImageMagick: channel means with `identify`, offsets added with -evaluate add.
# Usage: magick.sh IN OUT
set -euo pipefail
here=$(dirname "$0")
read -r red green blue < <(identify -format '%[fx:255*mean.r] %[fx:255*mean.g] %[fx:255*mean.b]\n' "$1" |
  "$here/gray_world_offsets")
quality=()
case "$2" in *.jpg | *.jpeg) quality=(-quality 90) ;; esac
# -evaluate takes percentages of the quantum range.
pct() { awk -v v="$1" 'BEGIN { printf "%.6f%%", v * 100 / 255 }'; }
convert "$1" -channel R -evaluate add "$(pct "$red")" -channel G -evaluate add "$(pct "$green")" \
  -channel B -evaluate add "$(pct "$blue")" +channel "${quality[@]}" "$2"
