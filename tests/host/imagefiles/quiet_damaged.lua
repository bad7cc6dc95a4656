-- Run with -q: a truncated JPEG XL file and a DNG file whose sensor data
-- runs past its end fail with the reason in the load's error, and the
-- libraries print nothing on standard error (the test asserts it empty).
local t = require("hosttest")
local jxl, dng = arg[1], arg[2]

local whole = t.read_file(jxl)
t.write_file("cut.jxl", whole:sub(1, math.floor(#whole / 2)))
t.fails(function() LoadBitmap("cut.jxl") end, "'cut.jxl': truncated JPEG XL file")

-- The fixture's DNG has its one strip at byte 8 and its directory at the
-- end; the strip is moved to byte 1000, so that it ends past the file.
local data = t.read_file(dng)
local function u32(at) -- at: 0-based, little-endian
  local a, b, c, d = data:byte(at + 1, at + 4)
  return a + b * 256 + c * 65536 + d * 16777216
end
local ifd = u32(4)
local entries = data:byte(ifd + 1) + data:byte(ifd + 2) * 256
local moved
for i = 0, entries - 1 do
  local entry = ifd + 2 + 12 * i
  if data:byte(entry + 1) == 0x11 and data:byte(entry + 2) == 0x01 then
    t.eq(u32(entry + 8), 8, "the strip's offset")
    moved = data:sub(1, entry + 8) .. "\232\3\0\0" .. data:sub(entry + 13)
  end
end
t.eq(#moved, #data, "the moved DNG's size")
t.write_file("cut.dng", moved)
t.fails(function() LoadBitmap("cut.dng") end,
  "'cut.dng': damaged camera RAW data (the file ends before its data does)")
print("quiet damaged ok")
