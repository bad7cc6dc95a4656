-- Run with --max-pixels 700: every photo format checks the limit before it
-- decodes (the sample is 451x300, the DNG 32x24 sensor pixels).
local t = require("hosttest")
local dir = arg[1]
for _, name in ipairs({ "vips.webp", "vips.jxl" }) do
  t.fails(function() LoadBitmap(dir .. "/" .. name) end,
    "the image of 451x300 pixels is larger than the limit of 700 pixels")
end
-- HEIF files declare the coded size, before the crop to 451 pixels.
for _, name in ipairs({ "vips.heic", "vips.avif" }) do
  t.fails(function() LoadBitmap(dir .. "/" .. name) end, "x300 pixels is larger than the limit of 700 pixels")
end
t.fails(function() LoadBitmap(dir .. "/camera.dng") end,
  "the image of 32x24 pixels is larger than the limit of 700 pixels")
print("photo limits ok")
