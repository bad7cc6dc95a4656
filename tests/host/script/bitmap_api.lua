-- NewBitmap and the LBitmap methods.
local t = require("hosttest")

-- Default bytesPerRow: the row's bytes rounded up to 4.
local rows = {
  -- format, width, bytesPerRow
  { 0, 5, 20 }, { 1, 1, 4 }, { 2, 3, 12 }, { 3, 5, 16 }, { 3, 4, 12 },
  { 4, 639, 1920 }, { 5, 7, 8 }, { 6, 10, 4 }, { 6, 33, 8 }, { 7, 9, 0 },
  { 8, 4, 4 }, { 9, 2, 8 }, { 10, 3, 8 },
}
for _, r in ipairs(rows) do
  local b = NewBitmap(r[2], 3, r[1])
  local what = string.format("format %d width %d", r[1], r[2])
  t.eq(b:Width(), r[2], what .. " width")
  t.eq(b:Height(), 3, what .. " height")
  t.eq(b:Format(), r[1], what .. " format")
  t.eq(b:BytesPerRow(), r[3], what .. " bytesPerRow")
end

-- An explicit bytesPerRow is kept.
t.eq(NewBitmap(5, 2, 3, 40):BytesPerRow(), 40, "explicit bytesPerRow")
t.eq(tostring(NewBitmap(7, 2, 3)), "LBitmap 7x2, format 3", "tostring")

-- New bitmaps are zero-filled; pixels are bytes in memory order.
local b = NewBitmap(4, 3, 3)
t.list(t.pack(b:GetPixel(3, 2)), "zero pixel", 0, 0, 0)
b:SetPixel(1, 2, 10, 20, 30)
t.list(t.pack(b:GetPixel(1, 2)), "set pixel", 10, 20, 30)
t.eq(b:GetRow(2), "\0\0\0\10\20\30\0\0\0\0\0\0", "row bytes")
t.eq(b:GetRow(1), string.rep("\0", 12), "untouched row")

b:Fill(1, 2, 3)
t.eq(b:GetRow(0), string.rep("\1\2\3", 4), "filled row")
b:SetRow(1, string.rep("\9\8\7", 4))
t.list(t.pack(b:GetPixel(0, 1)), "row set", 9, 8, 7)
t.list(t.pack(b:GetPixel(0, 2)), "next row unchanged", 1, 2, 3)

-- Rows with padding: the padding may be written along with the pixels.
local padded = NewBitmap(5, 2, 3)
padded:SetRow(0, string.rep("\5", 16))
t.eq(padded:GetRow(0), string.rep("\5", 15), "GetRow leaves the padding out")

-- Four-byte, one-byte, two-byte and one-bit formats.
local argb = NewBitmap(2, 1, 9)
argb:SetPixel(1, 0, 1, 2, 3, 4)
t.list(t.pack(argb:GetPixel(1, 0)), "format 9 pixel", 1, 2, 3, 4)
local gray = NewBitmap(3, 1, 5)
gray:Fill(77)
t.eq(gray:GetRow(0), "MMM", "format 5 fill")
local rgb16 = NewBitmap(2, 1, 10)
rgb16:SetPixel(0, 0, 0x12, 0x34)
t.eq(rgb16:GetRow(0), "\18\52\0\0", "format 10 pixel")
local mono = NewBitmap(10, 1, 6)
mono:SetPixel(0, 0, 1)
mono:SetPixel(9, 0, 1)
t.eq(mono:GetRow(0), "\128\64", "format 6 bits, first pixel in the high bit")
t.eq(mono:GetPixel(9, 0), 1, "format 6 pixel 9")
t.eq(mono:GetPixel(8, 0), 0, "format 6 pixel 8")

-- The plug-in takes only format 3 and says so.
local texts = t.record_callbacks()
t.eq(ColorCorrection(gray, { 1, 2, 3 }), nil, "format 5 correction")
t.eq(GetAutoColor(NewBitmap(4, 4, 4)), nil, "format 4 estimate")
t.list(texts, "status texts", "ColorCorrection:FAIL - Only RGB images supported.",
  "GetAutoColor:FAIL - Only RGB images supported.")

-- With offsets 0, 0, 0 the result is a copy; the source stays as it was.
local src = NewBitmap(6, 5, 3)
for y = 0, 4 do
  for x = 0, 5 do src:SetPixel(x, y, x * 40, y * 50, 255 - x) end
end
local copy = ColorCorrection(src, { 0, 0, 0 })
t.same_pixels(copy, src, "zero offsets")
t.eq(copy:BytesPerRow(), src:BytesPerRow(), "copy bytesPerRow")
local shifted = ColorCorrection(src, { 100, -100, 7 })
for y = 0, 4 do
  for x = 0, 5 do
    local b0, b1, b2 = shifted:GetPixel(x, y)
    -- Channel 0 is red, the third byte; channel 2 is blue, the first.
    t.eq(b2, t.clamp(255 - x + 100), "red " .. x .. "," .. y)
    t.eq(b1, t.clamp(y * 50 - 100), "green " .. x .. "," .. y)
    t.eq(b0, t.clamp(x * 40 + 7), "blue " .. x .. "," .. y)
  end
end
t.list(t.pack(src:GetPixel(5, 4)), "source unchanged", 200, 200, 250)
print("bitmap api ok")
