#!/bin/bash
# Progressive JPEG files, whose coefficient rows are kept packed (4:4:4,
# 4:2:2, 4:4:0) or plain (4:2:0, gray) and given back as the output rows are
# made: ImageMagick's pixels for each, and for 4:4:4 at quality 100 (rows
# that do not pack), at a size that is not a whole number of blocks; and
# the peak memory (getrusage of the host) of 4000 x 3000 4:2:0 and 4:4:4
# files within 1.2 x their bitmap + 8 MB over that of a small file, where
# coefficients and bitmap whole at once would take twice the bitmap, and
# 4:4:4 coefficients alone twice the bitmap (not under AddressSanitizer,
# which holds freed heap blocks back).
#   progressive_jpeg.sh PEAK_MEMORY HOST SMALL_PNG
set -u
peak=$1 host=$2 small=$3
source "$(dirname "${BASH_SOURCE[0]}")/../../decode_checks.sh"
start_work progressive-jpeg
noisy_photo 9 200x150 2001x1499 base.png
convert base.png -quality 85 -sampling-factor 2x2 -interlace JPEG s420.jpg
convert base.png -quality 85 -sampling-factor 2x1 -interlace JPEG s422.jpg
convert base.png -quality 92 -sampling-factor 1x1 -interlace JPEG s444.jpg
convert base.png -quality 90 -sampling-factor 1x2 -interlace JPEG s440.jpg
convert base.png -quality 100 -sampling-factor 1x1 -interlace JPEG s444q100.jpg
convert base.png -colorspace gray -quality 85 -interlace JPEG gray.jpg
for f in s420 s422 s444 s440 s444q100 gray; do
    resave "$f.jpg" "$f.png" || { fail "$f.jpg not read"; continue; }
    if cmp -s <(convert "$f.jpg" -depth 8 rgb:-) <(convert "$f.png" -depth 8 rgb:-); then
        echo "ok: $f.jpg pixels"
    else
        fail "$f.jpg pixels differ from ImageMagick's"
    fi
done
convert base.png -resize 4000x3000! -quality 85 -sampling-factor 2x2 -interlace JPEG big.jpg
check_peak big.jpg "$(peak_limit 4000 3000)"
convert base.png -resize 4000x3000! -quality 90 -sampling-factor 1x1 -interlace JPEG big444.jpg
if [ -n "${VUDAV_HEAP_QUARANTINE:-}" ]; then
    resave big444.jpg big444.png || fail "big444.jpg not read"
    echo "skipped: big444.jpg peak (the sanitizer's allocator keeps freed blocks)"
else
    check_peak big444.jpg "$(peak_limit 4000 3000)"
fi
exit $status
