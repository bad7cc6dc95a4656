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
print("max pixels ok")
