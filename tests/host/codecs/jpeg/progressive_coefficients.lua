-- Run with --max-pixels 200000000: a progressive 4:4:4 JPEG declaring
-- 12000 x 12000 would be held as 823 MB of coefficients, more than the
-- decoder may take; it is refused before they are allocated, saying why.
local t = require("hosttest")
t.fails(function() LoadBitmap(arg[1] .. "/declares_12000x12000_progressive.jpg") end,
  "progressive JPEG file whose coefficients take 823 MB, more than the decoder's limit of 512 MB")
print("progressive coefficients ok")
