#!/bin/sh
# Writes the JPEG-compressed TIFF files the host's tiff_jpeg test reads and
# their pixels as libtiff's own tiff2rgba renders them (as PNG files): the
# files in DATA (libtiff's test images, new- and old-style JPEG), and JPEG
# TIFFs of the sample photo in strips and tiles, RGB by vips and YCbCr by
# tiffcp; and the sample photo in tiffcp's zstd, LZMA and LERC, the codecs
# libtiff takes from libraries of their own.
#
#   tiff_jpeg_fixtures.sh DIR DATA SAMPLE.png
set -eu
dir=$1
data=$2
sample=$3
mkdir -p "$dir"
cp "$data"/*.tiff "$dir/"
vips copy "$sample" "$dir/vips_strips.tiff[compression=jpeg,Q=90]"
vips copy "$sample" "$dir/vips_tiles.tiff[compression=jpeg,Q=90,tile,tile-width=64,tile-height=64]"
convert "$sample" -compress none "$dir/plain.tif"
tiffcp -c jpeg:90 -r 16 "$dir/plain.tif" "$dir/ycbcr_strips.tiff"
for codec in zstd lzma lerc; do
  tiffcp -c $codec -r 16 "$dir/plain.tif" "$dir/${codec}_strips.tiff"
done
rm "$dir/plain.tif"
for tiff in "$dir"/*.tiff; do
  tiff2rgba -c none "$tiff" "$tiff.rgba.tif"
  convert "$tiff.rgba.tif" -alpha off -define png:color-type=2 "$tiff.png"
  rm "$tiff.rgba.tif"
done
