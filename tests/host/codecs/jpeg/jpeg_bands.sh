#!/bin/bash
# JPEG files coded and decoded in bands of restart intervals, against
# libjpeg-turbo's cjpeg and djpeg, ImageMagick, vips and OpenCV:
# - a large image the host writes (4:2:0, 4:4:4, 4:2:2, gray) is, after
#   the JFIF header, byte for byte what cjpeg -restart 1 writes, the same on
#   one core, and every reader decodes it to the host's pixels;
# - files cjpeg wrote with restart intervals of rows, of parts of a row and
#   of several rows' MCUs decode to djpeg's pixels, on one core and on all;
# - a file saved like one with restart markers keeps its interval;
# - a damaged file is refused with the same message on one core and on all.
#   jpeg_bands.sh HOST PYTHON (a Python with OpenCV)
set -u
host=$(realpath "$1") python=$2
source "$(dirname "${BASH_SOURCE[0]}")/../../decode_checks.sh"
start_work jpeg-bands
# save.lua IN OUT SUBSAMPLING: at quality 85; "gray" saves a gray file gray.
cat >save.lua <<'LUA'
local photo = LoadBitmap(arg[1])
local gray = arg[3] == "gray"
SaveBitmap(photo, arg[2], {quality = 85, subsampling = not gray and arg[3] or nil,
  like = gray and photo or nil})
LUA
printf 'SaveBitmap(LoadBitmap(arg[1]), arg[2], {like = LoadBitmap(arg[3])})\n' >like.lua
noisy_photo 4 300x200 1200x900 base.png
convert base.png -colorspace gray gray.png

rgb() { convert "$1" -depth 8 rgb:-; }
# same READER FILE EXPECTED: READER's pixels of FILE are those in the file
# EXPECTED, which holds some.
same() { "$1" "$2" >reader.rgb && [ -s "$3" ] && cmp -s reader.rgb "$3"; }
# host_rgb FILE: the host's pixels of FILE, as RGB.
host_rgb() {
    rm -f decoded.png
    resave "$1" decoded.png && rgb decoded.png
}
opencv_rgb() {
    "$python" -c 'import cv2, sys
image = cv2.imread(sys.argv[1], cv2.IMREAD_COLOR)
sys.stdout.buffer.write(image[:, :, ::-1].tobytes())' "$1"
}
vips_rgb() { vips copy "$1" vips.ppm && rgb vips.ppm; }
djpeg_rgb() { djpeg -ppm "$1" | convert ppm:- -depth 8 rgb:-; }
# restart_interval FILE: the interval in the file's DRI segment, as djpeg reads it.
restart_interval() { djpeg -verbose -verbose "$1" 2>&1 >/dev/null | sed -n 's/.*Restart Interval //p'; }

for c in "4:2:0 2x2 base" "4:4:4 1x1 base" "4:2:2 2x1 base" "gray 1x1 gray"; do
    read -r name sample source <<<"$c"
    out=host_${name//:/}.jpg
    "$host" --no-default-plugin --quiet save.lua "$source.png" "$out" "$name"
    VUDAVAREZUR_CORES=1 "$host" --no-default-plugin --quiet save.lua "$source.png" one_core.jpg "$name"
    if [ "$name" = gray ]; then
        convert gray.png pgm:- | cjpeg -quality 85 -grayscale -restart 1 >cjpeg.jpg
    else
        convert base.png ppm:- | cjpeg -quality 85 -sample "$sample" -restart 1 >cjpeg.jpg
    fi
    cmp -s -i 20 "$out" cjpeg.jpg && echo "ok: $name: cjpeg's bytes" ||
        fail "$name: bytes differ from cjpeg -restart 1"
    cmp -s "$out" one_core.jpg && echo "ok: $name: the bytes of one core" ||
        fail "$name: bytes differ on one core"
    [ "$(restart_interval "$out")" = "$(restart_interval cjpeg.jpg)" ] ||
        fail "$name: restart interval $(restart_interval "$out")"
    host_rgb "$out" >host.rgb || fail "$name: not read back"
    for reader in djpeg_rgb rgb vips_rgb opencv_rgb; do
        if same "$reader" "$out" host.rgb; then
            echo "ok: $name: $reader"
        else
            fail "$name: $reader's pixels differ from the host's"
        fi
    done
done

# Intervals of 1 and 3 MCU rows, of 25 MCUs (a third of a 4:2:0 row) and of
# 7 (bands of 7 rows of 4:4:4).
for c in "2x2 1" "2x2 3" "2x2 25B" "1x2 1" "1x1 7B" "2x1 2"; do
    read -r sample restart <<<"$c"
    f=cjpeg_${sample}_$restart.jpg
    convert base.png ppm:- | cjpeg -quality 90 -sample "$sample" -restart "$restart" >"$f"
    djpeg_rgb "$f" >djpeg.rgb
    for cores in "" 1; do
        if VUDAVAREZUR_CORES=$cores same host_rgb "$f" djpeg.rgb; then
            echo "ok: $f on ${cores:-all} cores"
        else
            fail "$f on ${cores:-all} cores: pixels differ from djpeg's"
        fi
    done
done
convert gray.png pgm:- | cjpeg -quality 90 -grayscale -restart 2 >cjpeg_gray.jpg
djpeg_rgb cjpeg_gray.jpg >djpeg.rgb
same host_rgb cjpeg_gray.jpg djpeg.rgb && echo "ok: cjpeg_gray.jpg" ||
    fail "cjpeg_gray.jpg: pixels differ from djpeg's"

# Saved like a file with a marker every 3 MCU rows (75 MCUs each): 225.
"$host" --no-default-plugin --quiet like.lua base.png like.jpg cjpeg_2x2_3.jpg
[ "$(restart_interval like.jpg)" = 225 ] && echo "ok: the interval of the file saved like" ||
    fail "saved like cjpeg_2x2_3.jpg: restart interval $(restart_interval like.jpg), not 225"

# Garbage in the middle of the coded data, and the file cut there.
cp cjpeg_2x2_1.jpg damaged.jpg
size=$(stat -c %s damaged.jpg)
printf '\x5a\xa5\x3c\xc3\x77\x11\x99\x42%.0s' {1..8} |
    dd of=damaged.jpg bs=1 seek=$((size / 2)) conv=notrunc status=none
head -c $((size / 2)) cjpeg_2x2_1.jpg >truncated.jpg
for f in damaged.jpg truncated.jpg; do
    all=$(resave "$f" out.png 2>&1)
    one=$(VUDAVAREZUR_CORES=1 resave "$f" out.png 2>&1)
    if [ -n "$one" ] && [ "$all" = "$one" ] && [[ "$one" == *"damaged or truncated JPEG file"* ]]; then
        echo "ok: $f: $(head -1 <<<"$one")"
    else
        fail "$f: on all cores '$all', on one '$one'"
    fi
done
exit $status
