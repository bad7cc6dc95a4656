#!/bin/bash
# TIFF strips larger than the decoder's buffer are read row by row (deflate
# ones inflated from the file in pieces): the pixels, alpha and high bytes
# of 16-bit samples are ImageMagick's, in either byte order, with or
# without the horizontal predictor, in one strip or several.
#   tiff_large_strips.sh HOST
set -u
host=$1
dir=$(mktemp -d "${TMPDIR:-/tmp}/tiff-strips.XXXXXX")
trap 'rm -rf "$dir"' EXIT
cd "$dir"
status=0
fail() { echo "FAIL: $*"; status=1; }
echo 'SaveBitmap(LoadBitmap(arg[1]), arg[2])' >resave.lua
# 2000 x 1500 RGB: 9 MB of decoded samples in one strip.
convert -seed 5 -size 200x150 plasma:fractal -resize 2000x1500! -attenuate 0.3 +noise Gaussian \
    -depth 8 base.png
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
    "$host" --no-default-plugin --quiet resave.lua "$f.tif" "$f.png" || { fail "$f.tif not read"; continue; }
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
# A one-strip file whose deflate stream is broken is refused (ImageMagick
# writes the strip right after the 8-byte header).
cp predictor.tif broken.tif
printf '\377\377' | dd of=broken.tif bs=1 seek=8 conv=notrunc status=none
if "$host" --no-default-plugin --quiet resave.lua broken.tif broken.png 2>broken.err; then
    fail "a damaged one-strip file loaded"
elif grep -q "damaged or truncated TIFF file" broken.err; then
    echo "ok: a damaged one-strip file refused"
else
    fail "a damaged one-strip file: $(cat broken.err)"
fi
exit $status
