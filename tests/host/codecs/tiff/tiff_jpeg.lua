-- JPEG-compressed TIFF files, new-style (7, strips and tiles, RGB and YCbCr)
-- and old-style (6), and zstd, LZMA and LERC ones, read with the pixels that
-- libtiff's own tiff2rgba gives (its renderings are NAME.png beside them),
-- within one level.
--   tiff_jpeg.lua DIR NAME...
local t = require("hosttest")
local dir = arg[1]
for i = 2, #arg do
  local name = arg[i]
  local got = LoadBitmap(dir .. "/" .. name)
  local expected = LoadBitmap(dir .. "/" .. name .. ".png")
  t.eq(got:Width() .. "x" .. got:Height(), expected:Width() .. "x" .. expected:Height(),
    name .. " size")
  local largest = t.difference(got, expected)
  if largest > 1 then
    error(string.format("%s: pixels up to %d levels from tiff2rgba's", name, largest))
  end
end
print("tiff jpeg ok")
