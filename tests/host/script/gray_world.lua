-- The gray-world example: every pixel with red 100, green 150, blue 200
-- (bytes 200, 150, 100 in memory) gives the offsets {25, 0, -25}.
local t = require("hosttest")
local texts = t.record_callbacks()

local b = NewBitmap(10, 10, 3)
b:Fill(200, 150, 100)
local offsets = GetAutoColor(b)
t.list(offsets, "offsets", 25, 0, -25)
t.list(texts, "texts", "GetAutoColor:%0", "GetAutoColor:OK")

local corrected = ColorCorrection(b, offsets)
for y = 0, 9 do
  for x = 0, 9 do
    t.list(t.pack(corrected:GetPixel(x, y)), "corrected " .. x .. "," .. y, 175, 150, 125)
  end
end

local gray = NewBitmap(10, 10, 3)
gray:Fill(90, 90, 90)
t.list(GetAutoColor(gray), "gray offsets", 0, 0, 0)
print("gray world ok")
