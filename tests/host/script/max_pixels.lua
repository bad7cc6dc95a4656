-- Run with --max-pixels 1000: larger images are refused before decoding.
local t = require("hosttest")
t.fails(function() LoadBitmap(arg[1]) end,
  "LoadBitmap: '" .. arg[1] .. "': the image of 451x300 pixels is larger than the limit of 1000 pixels")
t.fails(function() LoadBitmap(arg[2]) end, "the image of 60x40 pixels is larger than the limit")
SaveBitmap(NewBitmap(40, 25, 3), "limit.png")
t.eq(LoadBitmap("limit.png"):Width(), 40, "1000 pixels pass")
SaveBitmap(NewBitmap(40, 25, 3), "limit.jpg")
t.eq(LoadBitmap("limit.jpg"):Height(), 25, "1000 pixels pass as JPEG")
t.fails(function() NewBitmap(1001, 1, 3) end, "more than the limit")
-- Rows may be padded as long as all of them fit 4 bytes per allowed pixel
-- (and 4 more per row): 4000 / 10 + 4.
t.fails(function() NewBitmap(10, 10, 3, 2^40) end,
  "bad argument #4 to 'NewBitmap' (bytesPerRow must be a whole number from 30 to 404)")
t.fails(function() NewBitmap(10, 10, 3, 405) end, "bytesPerRow must be a whole number from 30 to 404")
t.fails(function() NewBitmap(10, 10, 3, 29) end, "bytesPerRow must be a whole number from 30 to 404")
t.eq(NewBitmap(10, 10, 3, 404):BytesPerRow(), 404, "the largest row padding")
print("max pixels ok")
