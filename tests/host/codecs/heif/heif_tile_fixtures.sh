#!/bin/sh
# Writes the HEIC grid files heif_tiles.lua reads, each tile coded by vips
# (through libheif) and put in a grid by heif_grid.py:
#   grid.heic    3 x 2 tiles of the sample, and grid.png, vips's reading of it
#   flood.heic   100 x 100 tiles of one 64 x 64 coded tile, 6400 x 6400 in all
#   repeat.heic  2 x 2 tiles of noise, each tile's data its picture 4 times
#
#   heif_tile_fixtures.sh DIR SAMPLE.png
set -eu
dir=$1
sample=$2
grid="python3 $(dirname "$0")/heif_grid.py"
vips crop "$sample" "$dir/tile.png" 100 100 64 64
vips copy "$dir/tile.png" "$dir/tile.heic[Q=80]"
$grid "$dir/tile.heic" 3 2 "$dir/grid.heic"
vips copy "$dir/grid.heic" "$dir/grid.png"
$grid "$dir/tile.heic" 100 100 "$dir/flood.heic"
# Noise codes to about 3 bytes a pixel; four pictures make 12.
python3 -c 'import random, sys
random.seed(1)
sys.stdout.buffer.write(b"P6 64 64 255\n" + bytes(random.getrandbits(8) for _ in range(64 * 64 * 3)))' \
  >"$dir/noise.ppm"
vips copy "$dir/noise.ppm" "$dir/noise.heic[Q=100]"
$grid "$dir/noise.heic" 2 2 "$dir/repeat.heic" 4
$grid "$dir/noise.heic" 2 2 "$dir/noise_grid.heic"
