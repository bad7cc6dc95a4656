-- Saves the same corrected picture over arg[1] again and again (once when
-- arg[2] is "once"), for the kill loop. A canceled correction is done again.
local width, height = 600, 400
local bytes = {}
for i = 0, (width + height) * 3 do bytes[#bytes + 1] = string.char((i * 37) % 256) end
local strip = table.concat(bytes)
local b = NewBitmap(width, height, 3)
for y = 0, height - 1 do b:SetRow(y, strip:sub(y * 3 + 1, y * 3 + width * 3)) end
CallBack = function() end
repeat
  local corrected
  repeat corrected = ColorCorrection(b, { 10, -5, 3 }) until corrected
  SaveBitmap(corrected, arg[1])
until arg[2] == "once"
