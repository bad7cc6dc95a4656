-- Tiny files that declare an 8000 x 8000 image, and a TIFF whose JPEG data
-- ends early, are refused with a reason.
-- arg[1]: the data folder; arg[2]: "tiff" where TIFF files are read.
local t = require("hosttest")
local dir = arg[1]
local cases = {
  { "declares_8000x8000.png", "damaged or truncated PNG file" },
  { "declares_8000x8000_rgba.png", "damaged or truncated PNG file" },
  { "declares_8000x8000.jpg", "damaged or truncated JPEG file" },
  { "declares_8000x8000_progressive.jpg", "damaged or unsupported JPEG file" },
}
if arg[2] == "tiff" then
  local pixels = " bytes cannot hold the 192000000 bytes of pixels it declares)"
  table.insert(cases, { "declares_8000x8000_deflate.tif",
    "damaged or truncated TIFF file (its image data of 12" .. pixels })
  table.insert(cases, { "declares_8000x8000_raw.tif",
    "damaged or truncated TIFF file (its image data of 88" .. pixels })
  table.insert(cases, { "declares_8000x8000_palette.tif",
    "damaged or truncated TIFF file (its image data of 40 bytes cannot hold the 64000000 bytes" })
  -- Many strips pointing at the same few bytes count those bytes once.
  table.insert(cases, { "declares_8000x8000_zstd.tif",
    "damaged or truncated TIFF file (its image data of 22" .. pixels })
  table.insert(cases, { "declares_8000x8000_lzma.tif",
    "damaged or truncated TIFF file (its image data of 148" .. pixels })
  table.insert(cases, { "declares_8000x8000_jpeg.tif",
    "damaged or truncated TIFF file (its image data of 1034" .. pixels })
  -- Group 4 fax: an end-of-data code alone, which libtiff pads with rows.
  table.insert(cases, { "declares_8000x8000_fax.tif",
    "damaged or truncated TIFF file (its image data of 6 bytes cannot hold the 8000000 bytes" })
end
for _, case in ipairs(cases) do
  t.fails(function() LoadBitmap(dir .. "/" .. case[1]) end, case[1] .. "': " .. case[2])
end
if arg[2] == "tiff" then
  -- A JPEG strip cut short, which libjpeg pads with gray; a libtiff built
  -- without JPEG says so instead.
  local _, message = pcall(LoadBitmap, dir .. "/truncated_jpeg.tif")
  if tostring(message):find("JPEG compression support is not configured", 1, true) then
    print("skipped: truncated_jpeg.tif (this libtiff reads no JPEG)")
  else
    t.fails(function() LoadBitmap(dir .. "/truncated_jpeg.tif") end,
      "truncated_jpeg.tif': damaged or truncated TIFF file (JPEG data: Premature end of JPEG file)")
  end
end
print("declared huge ok")
