#!/bin/bash
# TIFF strips larger than the decoder's buffer are read row by row (deflate
# ones inflated from the file in pieces): the pixels, alpha and high bytes
# of 16-bit samples are ImageMagick's, in either byte order, with or
# without the horizontal predictor, in one strip or several.
#   tiff_large_strips.sh HOST
set -u
host=$1
source "$(dirname "${BASH_SOURCE[0]}")/../../decode_checks.sh"
start_work tiff-strips
# 2000 x 1500 RGB: 9 MB of decoded samples in one strip.
noisy_photo 5 200x150 2000x1500 base.png
strip=(-compress zip -define tiff:rows-per-strip=1500)
convert base.png "${strip[@]}" plain.tif
convert base.png "${strip[@]}" -define tiff:predictor=2 predictor.tif
convert base.png -compress zip -define tiff:rows-per-strip=800 -define tiff:predictor=2 two_strips.tif
convert base.png -compress lzw "${strip[@]:2}" lzw.tif
convert base.png -compress none "${strip[@]:2}" raw.tif
convert base.png \( -size 2000x1500 gradient: \) -alpha off -compose CopyOpacity -composite \
    "${strip[@]}" -define tiff:predictor=2 \
    alpha.tif
# 16-bit samples whose low bytes differ from their high ones.
for order in lsb msb; do
    convert base.png -depth 16 -evaluate add 37 "${strip[@]}" -define tiff:predictor=2 \
        -define tiff:endian=$order "deep_$order.tif"
done
high_bytes() { convert "$1" -alpha off -depth 16 -endian MSB rgb:- | od -An -v -tx1 -w2 | cut -c2-3; }
low_bytes() { convert "$1" -alpha off -depth 8 rgb:- | od -An -v -tx1 -w1 | cut -c2-3; }
for f in plain predictor two_strips lzw raw alpha deep_lsb deep_msb; do
    resave "$f.tif" "$f.png" || { fail "$f.tif not read"; continue; }
    case $f in
    deep_*) same() { cmp -s <(high_bytes "$f.tif") <(low_bytes "$f.png"); } ;;
    *) same() { cmp -s <(convert "$f.tif" -alpha off -depth 8 rgb:-) <(convert "$f.png" -alpha off -depth 8 rgb:-); } ;;
    esac
    if same; then echo "ok: $f.tif pixels"; else fail "$f.tif pixels differ from ImageMagick's"; fi
done
if cmp -s <(convert alpha.tif -alpha extract -depth 8 gray:-) <(convert alpha.png -alpha extract -depth 8 gray:-); then
    echo "ok: alpha.tif alpha"
else
    fail "alpha.tif alpha differs from ImageMagick's"
fi
# A one-strip file whose deflate stream is broken is refused.
refused_when_broken predictor.tif '\377\377' "a damaged one-strip file"
exit $status
