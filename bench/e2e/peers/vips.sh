#!/usr/bin/env bash
# vips: channel means with `vips stats`, offsets added with `vips linear`.
# Usage: vips.sh IN OUT
set -euo pipefail
here=$(dirname "$0")
stats=$(mktemp --suffix=.csv)
trap 'rm -f "$stats"' EXIT
vips stats "$1" "$stats"
offsets=$(awk -F'\t' 'NR >= 2 && NR <= 4 { printf "%s ", $5 }' "$stats" | "$here/gray_world_offsets")
out=$2
case "$out" in *.jpg | *.jpeg) out="$out[Q=90]" ;; esac
# "--" keeps a leading minus sign of the offsets from reading as an option.
vips linear --uchar -- "$1" "$out" "1 1 1" "$offsets"
