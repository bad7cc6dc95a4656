-- Gray-world colour correction of one photo:
--   vudavarezur examples/auto_color.lua IN OUT
-- GetAutoColor proposes three offsets (red, green, blue), ColorCorrection
-- applies them to a new bitmap, SaveBitmap writes it (PNG, JPEG, TIFF, WebP,
-- HEIC, AVIF or JPEG XL by OUT's extension) like the photo it came from:
-- with its EXIF, XMP, IPTC, ICC profile, density, orientation, alpha and
-- JPEG settings.
local input, output = arg[1], arg[2]
if not input or not output then
  io.stderr:write("usage: vudavarezur auto_color.lua IN OUT\n")
  os.exit(2)
end

local photo = LoadBitmap(input)
local offsets = GetAutoColor(photo)
if not offsets then
  error("GetAutoColor gave no offsets for " .. input)
end
print(string.format("%s: %dx%d, offsets red %d, green %d, blue %d", input,
  photo:Width(), photo:Height(), offsets[1], offsets[2], offsets[3]))

local corrected = ColorCorrection(photo, offsets)
if not corrected then
  error("ColorCorrection did not finish for " .. input)
end
SaveBitmap(corrected, output, {like = photo})
print("wrote " .. output)
