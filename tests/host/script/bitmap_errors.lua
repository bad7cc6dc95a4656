-- Wrong arguments to the bitmap functions are Lua errors naming the
-- argument, raised before anything changes.
local t = require("hosttest")
local b = NewBitmap(10, 4, 3)

t.fails(function() b:GetPixel(10, 0) end, "bad argument #1 to 'GetPixel'", "x 10 outside 0..9")
t.fails(function() b:GetPixel(0, -1) end, "bad argument #2 to 'GetPixel'", "y -1 outside 0..3")
t.fails(function() b:GetPixel(1.5, 0) end, "'GetPixel'", "outside 0..9")
t.fails(function() b:SetPixel(0, 4, 1, 2, 3) end, "'SetPixel'", "y 4 outside 0..3")
t.fails(function() b:SetPixel(0, 0, 1, 2) end, "SetPixel: a pixel of format 3 takes 3 values, got 2")
t.fails(function() b:SetPixel(0, 0, 1, 2, 3, 4) end, "takes 3 values, got 4")
t.fails(function() b:SetPixel(0, 0, 1, 256, 3) end, "byte value 256 outside 0..255")
t.fails(function() b:Fill(1, 2) end, "Fill: a pixel of format 3 takes 3 values, got 2")
t.fails(function() b:GetRow(4) end, "'GetRow'", "y 4 outside 0..3")
t.fails(function() b:SetRow(0, "abc") end, "'SetRow'", "a row takes 30 bytes (or 32 with its padding), got 3")
t.fails(function() b.Width({}) end, "LBitmap expected, got table")
t.fails(function() NewBitmap(0, 4, 3) end, "'NewBitmap'", "width must be a whole number from 1")
t.fails(function() NewBitmap(4, 2.5, 3) end, "height must be a whole number from 1")
t.fails(function() NewBitmap(4, 4, 11) end, "format must be a whole number from 0 to 10")
t.fails(function() NewBitmap(4, 4, -1) end, "format must be a whole number from 0 to 10")
t.fails(function() NewBitmap(5, 4, 3, 14) end, "bytesPerRow must be a whole number from 15 to 64000004")
-- 4 bytes per pixel of the default limit of 64000000 pixels, and 4 more per row.
t.fails(function() NewBitmap(10, 10, 3, 2^40) end, "bytesPerRow must be a whole number from 30 to 25600004")
t.fails(function() NewBitmap(10000, 10000, 3) end, "NewBitmap: 10000x10000 is more than the limit")
t.fails(function() NewBitmap(4294967295, 1, 6) end, "NewBitmap: 4294967295x1 is more than the limit")
t.fails(function() NewBitmap(2, 2, 7):GetPixel(0, 0) end, "GetPixel: format 7 has no pixel bytes")

-- Nothing above changed the bitmap.
for y = 0, 3 do t.eq(b:GetRow(y), string.rep("\0", 30), "row " .. y) end

-- The plug-in's own argument checks come from the Lua library.
local texts = t.record_callbacks()
t.fails(function() ColorCorrection(b, { 1, 2 }) end, "bad argument")
t.fails(function() GetAutoColor({}) end, "bad argument")
t.eq(#texts, 0, "no status text for argument errors")
print("bitmap errors ok")
