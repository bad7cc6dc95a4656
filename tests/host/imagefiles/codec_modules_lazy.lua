-- The codec modules are loaded when a file of their format is first read
-- or written, and not before: a run of PNG and JPEG files maps none of
-- them and none of their libraries (as /proc/self/maps says). Camera RAW
-- files are developed in the helper program, so libraw never is.
--   codec_modules_lazy.lua PNG JXL DNG
local t = require("hosttest")

local function mapped(pattern)
  for line in io.lines("/proc/self/maps") do
    if line:find(pattern) then
      return true
    end
  end
  return false
end

local heavy = { "vudav%-codec%-", "libjxl", "libhwy", "libheif", "libde265", "libx265", "libaom",
  "libdav1d", "libtiff", "libLerc", "libwebp", "libraw" }
local function none(what)
  for _, pattern in ipairs(heavy) do
    t.eq(mapped(pattern), false, what .. ": " .. pattern .. " mapped")
  end
end

none("at the start")
local photo = LoadBitmap(arg[1])
SaveBitmap(photo, "out.png")
SaveBitmap(photo, "out.jpg")
LoadBitmap("out.jpg")
-- The TIFF writer is the host's own.
SaveBitmap(photo, "out.tif")
none("after PNG and JPEG files and a TIFF file written")

t.eq(LoadBitmap(arg[2]):Width(), 9, "JPEG XL file read")
t.eq(mapped("vudav%-codec%-jxl%.so"), true, "the JPEG XL module after its file")
t.eq(mapped("libjxl"), true, "libjxl after a JPEG XL file")
for _, pattern in ipairs({ "vudav%-codec%-heif", "libheif", "vudav%-codec%-tiff", "libtiff" }) do
  t.eq(mapped(pattern), false, pattern .. " after a JPEG XL file")
end

t.eq(LoadBitmap("out.tif"):Width(), photo:Width(), "TIFF file read")
t.eq(mapped("vudav%-codec%-tiff%.so"), true, "the TIFF module after reading a TIFF file")
t.eq(mapped("libheif"), false, "libheif after a TIFF file")

t.eq(LoadBitmap(arg[3]):Width(), 24, "camera RAW file read")
t.eq(mapped("libraw"), false, "libraw in the host after a camera RAW file")
print("codec modules lazy ok")
