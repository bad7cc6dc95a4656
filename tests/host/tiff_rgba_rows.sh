#!/bin/bash
# TIFF layouts that libtiff's RGBA reader converts (palette, 4-bit palette,
# separate planes of 8 and 16 bits with and without alpha, deflated or
# uncompressed in either bit and byte order, CMYK, YCbCr
# JPEG, bilevel fax) and the compressions whose expansion is bounded (JPEG,
# zstd, LZMA, CCITT group 4) and RGB WebP (decoded by libwebp into the
# bitmap), in one large strip and in small ones: ImageMagick's pixels (palette colours
# within rounding of the colour map, alpha premultiplied as the reader gives
# it), and the peak memory (getrusage of the host) of each one-strip file
# within 1.2 x its bitmap + 8 MB over that of a small file, where a strip
# decoded whole would take a third of the bitmap or more. (LZW planes, zstd
# and LZMA are checked for pixels only: libtiff holds each compressed strip
# it reads a row at a time, which LZW makes nearly as large as the plane,
# and the zstd and LZMA decoders keep windows of several MB of their own.)
#   tiff_rgba_rows.sh PEAK_MEMORY HOST SMALL_PNG
set -u
peak=$1 host=$2 small=$3
dir=$(mktemp -d "${TMPDIR:-/tmp}/tiff-rgba.XXXXXX")
trap 'rm -rf "$dir"' EXIT
cd "$dir"
status=0
fail() { echo "FAIL: $*"; status=1; }
width=2400 height=1601
convert -seed 4 -size 300x200 plasma:fractal -resize ${width}x${height}! -attenuate 0.3 \
    +noise Gaussian -depth 8 base.png
convert base.png \( -size ${width}x${height} gradient: \) -alpha off -compose CopyOpacity \
    -composite base_alpha.png
layouts=(
    "palette:base.png -colors 60 -type Palette -compress zip"
    "palette_lzw:base.png -colors 60 -type Palette -compress lzw"
    "palette4:base.png -colors 12 -type Palette -depth 4 -compress zip"
    "planes:base.png -interlace plane -compress zip"
    "planes_lzw:base.png -interlace plane -compress lzw"
    "planes16:base.png -interlace plane -depth 16 -compress zip"
    "planes_raw:base.png -interlace plane -compress none"
    "planes_raw_lsb:base.png -interlace plane -compress none -define tiff:fill-order=lsb"
    "planes16_raw_msb:base.png -interlace plane -depth 16 -compress none -define tiff:endian=msb"
    "planes_alpha:base_alpha.png -interlace plane -compress zip"
    "cmyk:base.png -colorspace CMYK -compress zip"
    "ycbcr_jpeg:base.png -colorspace YCbCr -compress jpeg"
    "rgb_jpeg:base.png -compress jpeg"
    "palette_zstd:base.png -colors 60 -type Palette -compress zstd"
    "palette_lzma:base.png -colors 60 -type Palette -compress lzma"
    "bilevel_fax:base.png -monochrome -compress group4"
    "rgb_webp:base.png -compress webp -quality 80"
    "rgb_webp_lossless:base.png -compress webp -define webp:lossless=true"
)
echo 'SaveBitmap(LoadBitmap(arg[1]), arg[2])' >resave.lua
echo 'print(pcall(LoadBitmap, arg[1]))' >load.lua
rss() { "$peak" "$host" --no-default-plugin --quiet load.lua "$1" | sed -n 's/^peak-rss-kb //p'; }
base=$(rss "$small")
bitmap=$((width * height * 3 / 1024))
limit=$((base + bitmap * 12 / 10 + 8 * 1024))
# ImageMagick's pixels as the RGBA reader gives them: alpha premultiplied.
expected() {
    case $1 in
    planes_alpha*) convert "$1.tif" -background black -alpha remove -depth 8 rgb:- ;;
    cmyk*) convert "$1.tif" -colorspace sRGB -depth 8 rgb:- ;;
    *) convert "$1.tif" -alpha off -depth 8 rgb:- ;;
    esac
}
# Palette and CMYK colours may differ by rounding: by at most 1 of 255.
within() {
    local fuzz=0
    case $1 in palette* | cmyk* | planes_alpha*) fuzz=0.7% ;; esac
    local differ
    differ=$(compare -metric AE -fuzz "$fuzz" -size ${width}x${height} -depth 8 "rgb:$2" "rgb:$3" \
        null: 2>&1)
    [ "$differ" = 0 ]
}
for entry in "${layouts[@]}"; do
    name=${entry%%:*}
    read -r -a options <<<"${entry#*:}"
    for strips in one small; do
        f=${name}_$strips
        rows=$([ $strips = one ] && echo $height || echo 64)
        convert "${options[@]}" -define tiff:rows-per-strip=$rows "$f.tif"
        "$host" --no-default-plugin --quiet resave.lua "$f.tif" "$f.png" || { fail "$f.tif not read"; continue; }
        expected "$f" >expected.rgb
        convert "$f.png" -alpha off -depth 8 rgb:- >got.rgb
        if within "$f" expected.rgb got.rgb; then
            echo "ok: $f.tif pixels"
        else
            fail "$f.tif pixels differ from ImageMagick's"
        fi
        case $strips:$name in one:planes_lzw | one:*_zstd | one:*_lzma | small:*) continue ;; esac
        kb=$(rss "$f.tif")
        if [ -n "$kb" ] && [ -n "$base" ] && [ "$kb" -le "$limit" ]; then
            echo "ok: $f.tif: $kb KB, within $limit KB"
        else
            fail "$f.tif: ${kb:-?} KB, more than $limit KB"
        fi
    done
done
# A WebP strip whose data is broken (ImageMagick writes it right after the
# 8-byte header) is refused.
cp rgb_webp_one.tif broken.tif
printf 'XXXX' | dd of=broken.tif bs=1 seek=8 conv=notrunc status=none
if "$host" --no-default-plugin --quiet resave.lua broken.tif broken.png 2>broken.err; then
    fail "a damaged WebP strip loaded"
elif grep -q "damaged or truncated TIFF file" broken.err; then
    echo "ok: a damaged WebP strip refused"
else
    fail "a damaged WebP strip: $(cat broken.err)"
fi
exit $status
