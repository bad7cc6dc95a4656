#!/bin/bash
# TIFF layouts that libtiff's RGBA reader converts (palette, 4-bit palette,
# separate planes of 8 and 16 bits with and without alpha, deflated or
# uncompressed in either bit and byte order, CMYK, YCbCr
# JPEG, bilevel fax) and the compressions whose expansion is bounded (JPEG,
# zstd, LZMA, CCITT group 4) and RGB WebP (decoded by libwebp into the
# bitmap), in one large strip and in small ones: ImageMagick's pixels (palette colours
# within rounding of the colour map, alpha premultiplied as the reader gives
# it), and the peak memory (getrusage of the host) of each one-strip file
# within 1.2 x its bitmap + 8 MB over that of a small TIFF file, where a strip
# decoded whole would take a third of the bitmap or more. (LZW planes, zstd
# and LZMA are checked for pixels only: libtiff holds each compressed strip
# it reads a row at a time, which LZW makes nearly as large as the plane,
# and the zstd and LZMA decoders keep windows of several MB of their own.)
#   tiff_rgba_rows.sh PEAK_MEMORY HOST SMALL_PNG
set -u
peak=$1 host=$2 small=$3
source "$(dirname "${BASH_SOURCE[0]}")/../../decode_checks.sh"
start_work tiff-rgba
width=2400 height=1601
noisy_photo 4 300x200 ${width}x${height} base.png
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
# The base is a small TIFF file's peak, which holds the TIFF codec module
# and libtiff, loaded with the first TIFF file.
resave "$small" small.tif || exit 1
small=$PWD/small.tif
limit=$(peak_limit $width $height)
# ImageMagick's pixels: straight colours beside their alpha.
expected() {
    case $1 in
    cmyk*) convert "$1.tif" -colorspace sRGB -depth 8 rgb:- ;;
    *) convert "$1.tif" -alpha off -depth 8 rgb:- ;;
    esac
}
# Palette and CMYK colours may differ by rounding: by at most 1 of 255.
within() {
    local fuzz=0
    case $1 in palette* | cmyk*) fuzz=0.7% ;; esac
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
        resave "$f.tif" "$f.png" || { fail "$f.tif not read"; continue; }
        expected "$f" >expected.rgb
        convert "$f.png" -alpha off -depth 8 rgb:- >got.rgb
        if within "$f" expected.rgb got.rgb; then
            echo "ok: $f.tif pixels"
        else
            fail "$f.tif pixels differ from ImageMagick's"
        fi
        if [[ $name == *alpha* ]]; then
            if cmp -s <(convert "$f.tif" -alpha extract -depth 8 gray:-) \
                <(convert "$f.png" -alpha extract -depth 8 gray:-); then
                echo "ok: $f.tif alpha"
            else
                fail "$f.tif alpha differs from ImageMagick's"
            fi
        fi
        case $strips:$name in one:planes_lzw | one:*_zstd | one:*_lzma | small:*) continue ;; esac
        check_peak "$f.tif" "$limit"
    done
done
# A WebP strip whose data is broken is refused.
refused_when_broken rgb_webp_one.tif 'XXXX' "a damaged WebP strip"
exit $status
