-- HEIC grids: a grid loads as vips reads it; a grid of too many tiles, or
-- whose tiles hold far more coded data than pixels, is refused before
-- libheif decodes any (heif_tile_fixtures.sh writes the files).
local t = require("hosttest")
local dir = arg[1]
local grid = LoadBitmap(dir .. "/grid.heic")
t.same_pixels(grid, LoadBitmap(dir .. "/grid.png"), "grid.heic")
t.eq(grid:Width(), 128, "grid width")
t.eq(grid:Height(), 192, "grid height")
t.eq(LoadBitmap(dir .. "/noise_grid.heic"):Width(), 128, "noise grid width")
t.fails(function() LoadBitmap(dir .. "/flood.heic") end,
  "a HEIF grid of 10000 images is more than the limit of 2048")
t.fails(function() LoadBitmap(dir .. "/repeat.heic") end, "a HEIF grid's tiles hold ",
  " bytes of coded data for 16384 pixels, more than the limit of 8 bytes per pixel")
print("heif tiles ok")
