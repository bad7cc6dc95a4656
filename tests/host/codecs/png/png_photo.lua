-- A real photo: load the PNG, estimate, correct, save as PNG and read back.
local t = require("hosttest")
local photo = LoadBitmap(arg[1])
t.eq(photo:Width(), 451, "width")
t.eq(photo:Height(), 300, "height")
t.eq(photo:Format(), 3, "format")
t.eq(photo:BytesPerRow(), 1356, "bytesPerRow, 1353 rounded up to 4")

local texts = t.record_callbacks()
local offsets = GetAutoColor(photo)
t.eq(#offsets, 3, "three offsets")
-- The cat is orange-brown: less red, more blue towards gray.
assert(offsets[1] < 0 and offsets[3] > 0, "offsets point away from orange")
local corrected = ColorCorrection(photo, offsets)
t.list(texts, "texts", "GetAutoColor:%0", "GetAutoColor:OK", "ColorCorrection:OK")

for _, p in ipairs({ { 0, 0 }, { 450, 299 }, { 200, 150 }, { 17, 283 } }) do
  local b0, b1, b2 = photo:GetPixel(p[1], p[2])
  local c0, c1, c2 = corrected:GetPixel(p[1], p[2])
  local at = " at " .. p[1] .. "," .. p[2]
  t.eq(c2, t.clamp(b2 + offsets[1]), "red" .. at)
  t.eq(c1, t.clamp(b1 + offsets[2]), "green" .. at)
  t.eq(c0, t.clamp(b0 + offsets[3]), "blue" .. at)
end

SaveBitmap(corrected, "corrected.png")
t.same_pixels(LoadBitmap("corrected.png"), corrected, "PNG round trip")
-- Upper-case extensions work too, and an existing file is replaced.
SaveBitmap(photo, "corrected.PNG")
SaveBitmap(photo, "corrected.png")
t.same_pixels(LoadBitmap("corrected.png"), photo, "replaced file")
t.no_leftovers("png photo")
print("png photo ok")
