#!/bin/sh
# Writes the photo files the host's photo tests read, made by other
# programs: vips's WebP, HEIC, AVIF and JPEG XL files of the sample photo
# (one JPEG XL file 16-bit),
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
# A 16-bit JPEG XL file, for the notice of the depth lost.
vips colourspace "$sample" "$dir/rgb16.png" rgb16
vips copy "$dir/rgb16.png" "$dir/vips16.jxl[Q=90]"
cd "$dir"
dcraw_emu -w camera.dng
