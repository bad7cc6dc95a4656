#!/bin/sh
# Writes the photo files the host's photo tests read, made by other
# programs: vips's WebP, HEIC, AVIF and JPEG XL files of the sample photo,
# and dcraw_emu's rendering of the fixtures' DNG file (camera.dng, already
# in DIR) with the camera's white balance.
#
#   photo_fixtures.sh DIR SAMPLE.png
set -eu
dir=$1
sample=$2
vips copy "$sample" "$dir/vips.webp[Q=90]"
vips copy "$sample" "$dir/vips_lossless.webp[lossless]"
vips copy "$sample" "$dir/vips.heic[Q=80]"
vips copy "$sample" "$dir/vips.avif[Q=80]"
vips copy "$sample" "$dir/vips.jxl[Q=90]"
vips copy "$sample" "$dir/vips_lossless.jxl[lossless]"
cd "$dir"
dcraw_emu -w camera.dng
