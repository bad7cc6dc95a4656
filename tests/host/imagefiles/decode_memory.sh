#!/bin/bash
# Tiny files that declare huge images are refused before their decoders
# take memory: the host's peak resident memory (getrusage of the child)
# loading each stays within 24 MB of its peak loading a small valid file.
#   decode_memory.sh PEAK_MEMORY HOST DATA_DIR
set -u
peak=$1 host=$2 data=$3
script=$(mktemp "${TMPDIR:-/tmp}/decode-memory.XXXXXX.lua")
trap 'rm -f "$script"' EXIT
echo 'print(pcall(LoadBitmap, arg[1]))' >"$script"
rss() { "$peak" "$host" --no-default-plugin --quiet "$script" "$1" | sed -n 's/^peak-rss-kb //p'; }
base=$(rss "$data/crop_41x29.png")
[ -n "$base" ] || { echo "no peak memory for the small file"; exit 1; }
status=0
for file in "$data"/declares_*; do
    kb=$(rss "$file")
    if [ -n "$kb" ] && [ "$kb" -le $((base + 24 * 1024)) ]; then
        echo "ok: $(basename "$file"): $kb KB (small file $base KB)"
    else
        echo "FAIL: $(basename "$file"): ${kb:-?} KB, more than 24 MB over $base KB"
        status=1
    fi
done
exit $status
