#!/bin/sh
# Writes a photographer's mixed folder into DIR from SAMPLE.png, made by
# other programs: a portrait JPEG stored sideways with EXIF orientation 6
# (exiftool), a JPEG in Adobe RGB (its profile attached by exiftool, not
# converted: compatibleWithAdobeRGB1998.icc of Debian's icc-profiles-free,
# zlib licence), a lossless WebP whose alpha fades from top to bottom
# (ImageMagick), a 16-bit PNG and a TIFF, a type browsers do not show (vips).
#
#   mixed_fixtures.sh DIR SAMPLE.png
set -eu
dir=$1
sample=$2
mkdir -p "$dir"
vips copy "$sample" "$dir/portrait.jpg[Q=92]"
exiftool -q -overwrite_original -Orientation#=6 "$dir/portrait.jpg"
vips copy "$sample" "$dir/adobe.jpg[Q=92]"
exiftool -q -overwrite_original "-ICC_Profile<=/usr/share/color/icc/compatibleWithAdobeRGB1998.icc" \
  "$dir/adobe.jpg"
size=$(vipsheader -f width "$sample")x$(vipsheader -f height "$sample")
/usr/bin/convert "$sample" \( -size "$size" gradient:white-black \) -alpha off \
  -compose CopyOpacity -composite -define webp:lossless=true "$dir/cutout.webp"
vips colourspace "$sample" "$dir/scan16.png" rgb16
vips copy "$sample" "$dir/print.tif"
