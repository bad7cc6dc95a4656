-- JPEG files: save the photo as JPEG, load it back, correct it and save the
-- result; gray bitmaps are saved as gray JPEGs and come back as RGB.
local t = require("hosttest")
local photo = LoadBitmap(arg[1])
SaveBitmap(photo, "photo.jpg", 95)
local jpeg = LoadBitmap("photo.jpg")
t.eq(jpeg:Width(), 451, "width")
t.eq(jpeg:Height(), 300, "height")
t.eq(jpeg:Format(), 3, "format")
local largest, mean = t.difference(photo, jpeg)
assert(mean < 3, "quality 95 stays close to the source, mean difference " .. mean)

-- Quality changes the file.
SaveBitmap(photo, "small.jpeg", 10)
assert(#t.read_file("small.jpeg") < #t.read_file("photo.jpg") / 2, "quality 10 is smaller")
local _, rough = t.difference(photo, LoadBitmap("small.jpeg"))
assert(rough > mean, "quality 10 is rougher")

-- The channels come back in their places: a red-only image stays red.
local red = NewBitmap(32, 16, 3)
red:Fill(0, 0, 250)
SaveBitmap(red, "red.jpg", 100)
local b0, b1, b2 = LoadBitmap("red.jpg"):GetPixel(10, 10)
assert(b2 > 240 and b1 < 10 and b0 < 10, "red stays in byte 2: " .. b0 .. " " .. b1 .. " " .. b2)

local offsets = GetAutoColor(jpeg)
local corrected = ColorCorrection(jpeg, offsets)
SaveBitmap(corrected, "corrected.jpg")
SaveBitmap(corrected, "corrected.png")
t.same_pixels(LoadBitmap("corrected.png"), corrected, "corrected JPEG saved as PNG")
assert(t.read_file("corrected.jpg"):sub(1, 3) == "\255\216\255", "a JPEG file")

local gray = NewBitmap(16, 8, 5)
gray:Fill(128)
SaveBitmap(gray, "gray.jpg", 100)
SaveBitmap(gray, "gray.png")
for _, name in ipairs({ "gray.jpg", "gray.png" }) do
  local g = LoadBitmap(name)
  t.eq(g:Format(), 3, name .. " format")
  local c0, c1, c2 = g:GetPixel(5, 5)
  t.eq(c0 == c1 and c1 == c2, true, name .. " channels equal")
  assert(math.abs(c0 - 128) <= 1, name .. " value " .. c0)
end
-- A JPEG file kept with the tests: a gradient of 60 x 40 pixels.
local gradient = LoadBitmap(arg[2])
t.eq(gradient:Width(), 60, "gradient width")
t.eq(gradient:BytesPerRow(), 180, "gradient bytesPerRow")
local g0, g1, g2 = gradient:GetPixel(30, 20)
assert(math.abs(g0 - 120) <= 4 and math.abs(g1 - 120) <= 4 and math.abs(g2 - 150) <= 4,
  "gradient pixel " .. g0 .. " " .. g1 .. " " .. g2)
t.eq(#GetAutoColor(gradient), 3, "gradient offsets")
t.no_leftovers("jpeg photo")
print("jpeg photo ok")
