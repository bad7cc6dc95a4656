#!/bin/bash
# Ctrl-C while SaveBitmap encodes a large photo: the save ends with
# "canceled" and leaves neither the target nor a temporary file, the signal
# is consumed (the next plug-in call runs) and the script goes on. The
# signal comes once the temporary file exists, that is, while the encoder
# works. How long each took after the signal is printed.
#   save_cancel.sh HOST
set -u
host=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/host-save-cancel.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/run" "$work/out"
export XDG_RUNTIME_DIR=$work/run
convert -size 1200x800 xc: +noise Random -depth 8 "$work/noise.png" || exit 1
cat >"$work/save.lua" <<'LUA'
local photo = LoadBitmap(arg[1])
local options = loadstring("return " .. arg[3])()
local ok, err = pcall(SaveBitmap, photo, arg[2], options)
print(ok and "saved" or err)
print(ColorCorrection(NewBitmap(4, 4, 3), { 1, 1, 1 }) and "next call ran" or "next call canceled")
LUA
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
host_binary=$(readlink -f "$host")
while read -r name options; do
    env --default-signal=INT "$host" -q "$work/save.lua" "$work/noise.png" "$work/out/$name" \
        "$options" >"$work/stdout" 2>"$work/stderr" &
    pid=$!
    for ((i = 0; i < 6000; ++i)); do
        compgen -G "$work/out/.vudavarezur-*" >/dev/null && break
        sleep 0.005
    done
    start=$(date +%s%N)
    [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$host_binary" ] && kill -INT "$pid"
    wait "$pid"
    status=$?
    echo "$name $options: ended $((($(date +%s%N) - start) / 1000000)) ms after Ctrl-C"
    [ "$status" -eq 0 ] || fail "$name: exit status $status: $(cat "$work/stderr")"
    grep -q "SaveBitmap: cannot write '$work/out/$name': canceled" "$work/stdout" ||
        fail "$name: not canceled: $(cat "$work/stdout")"
    grep -q "next call ran" "$work/stdout" || fail "$name: the cancel was not consumed"
    left=$(ls -A "$work/out")
    [ -z "$left" ] || fail "$name: left in the folder: $left"
    rm -rf "${work:?}/out/"*
done <<'CASES'
lossless.webp {lossless = true, effort = 6}
q90.webp {quality = 90, effort = 6}
q80.heic {quality = 80}
q80.avif {quality = 80, effort = 6}
q90.jxl {quality = 90, effort = 7}
CASES
[ "$failures" -eq 0 ] && echo "save cancel ok"
