-- WebP, HEIC, AVIF and JPEG XL: round trips within each format's loss
-- (lossless WebP and JPEG XL exact), metadata carried across formats, the
-- files vips wrote of the same photo, the fixtures' DNG against dcraw_emu's
-- rendering of it, the options table and damaged files. With "HEIC:r" the
-- build reads HEIC files and writes none: those read are vips's.
local t = require("hosttest")
local dir, sample, seeds = arg[1], arg[2], arg[3]
local heic_written = arg[4] ~= "HEIC:r"
local photo = LoadBitmap(sample)
local written = { "webp", "avif", "jxl" }
if heic_written then table.insert(written, 2, "heic") end

-- Whether the file holds text at byte at; a "|" separates alternatives.
local function starts(path, at, text)
  local data = t.read_file(path)
  for choice in (text .. "|"):gmatch("(.-)|") do
    if data:sub(at, at + #choice - 1) == choice then return true end
  end
  return false
end

-- name, options, signature (offset, text), largest and mean difference allowed
local round_trips = {
  { "lossless.webp", { lossless = true, effort = 2 }, 9, "WEBP", 0, 0 },
  { "q90.webp", { quality = 90 }, 9, "WEBP", 32, 2.5 },
  { "default.webp", nil, 9, "WEBP", 32, 2.5 },
  { "q80.heic", { quality = 80 }, 5, "ftypheic", 32, 1.5 },
  { "q80.avif", { quality = 80, effort = 6 }, 5, "ftypavif", 40, 2.5 },
  { "q90.jxl", { quality = 90, effort = 3 }, 1, "\255\10|\0\0\0\12JXL ", 48, 2.5 },
  { "lossless.jxl", { lossless = true }, 1, "\255\10|\0\0\0\12JXL ", 0, 0 },
}
for _, c in ipairs(round_trips) do
  local name, options, at, signature, largest, mean = unpack(c)
  if not heic_written and name:match("%.heic$") then
    t.write_file(name, t.read_file(dir .. "/vips.heic"))
  else
    SaveBitmap(photo, name, options)
  end
  t.eq(starts(name, at, signature), true, name .. " signature")
  local back = LoadBitmap(name)
  local got_largest, got_mean = t.difference(back, photo)
  if got_largest > largest or got_mean > mean then
    error(string.format("%s: differences up to %d, mean %.2f", name, got_largest, got_mean))
  end
end

-- Lower quality loses more: the option reaches the coder.
for _, name in ipairs(written) do
  SaveBitmap(photo, "q20." .. name, { quality = 20 })
  SaveBitmap(photo, "q95." .. name, { quality = 95 })
  local _, low = t.difference(LoadBitmap("q20." .. name), photo)
  local _, high = t.difference(LoadBitmap("q95." .. name), photo)
  if not (low > high) then
    error(string.format("%s: mean difference %.2f at quality 20, %.2f at 95", name, low, high))
  end
end

-- Gray bitmaps are written as gray pixels.
local gray = NewBitmap(9, 4, 5)
gray:Fill(66)
for _, name in ipairs({ "gray.webp", "gray.jxl" }) do
  SaveBitmap(gray, name, { lossless = true })
  t.list(t.pack(LoadBitmap(name):GetPixel(8, 3)), name, 66, 66, 66)
end

-- Files vips wrote of the same photo.
for _, c in ipairs({ { "vips.webp", 32, 2.5 }, { "vips_lossless.webp", 0, 0 },
  { "vips.heic", 32, 1.5 }, { "vips.avif", 40, 2.5 }, { "vips.jxl", 48, 2.5 },
  { "vips_lossless.jxl", 0, 0 } }) do
  local name, largest, mean = unpack(c)
  local got_largest, got_mean = t.difference(LoadBitmap(dir .. "/" .. name), photo)
  if got_largest > largest or got_mean > mean then
    error(string.format("%s: differences up to %d, mean %.2f", name, got_largest, got_mean))
  end
end

-- The DNG as dcraw_emu renders it: binary PPM, R, G, B.
local ppm = t.read_file(dir .. "/camera.dng.ppm")
local width, height, header = ppm:match("^P6%s+(%d+)%s+(%d+)%s+255%s()")
local raw = LoadBitmap(dir .. "/camera.dng")
t.eq(raw:Width(), tonumber(width), "DNG width (turned upright)")
t.eq(raw:Height(), tonumber(height), "DNG height (turned upright)")
t.eq(raw:Width() < raw:Height(), true, "the DNG's orientation is applied")
for y = 0, raw:Height() - 1 do
  local row = raw:GetRow(y)
  for x = 0, raw:Width() - 1 do
    local at = header + 3 * (y * raw:Width() + x)
    local r, g, b = ppm:byte(at, at + 2)
    local b0, g0, r0 = row:byte(3 * x + 1, 3 * x + 3)
    if r ~= r0 or g ~= g0 or b ~= b0 then
      error(string.format("DNG pixel %d,%d: %d,%d,%d, dcraw_emu %d,%d,%d", x, y, r0, g0, b0,
        r, g, b))
    end
  end
end

-- Metadata carried across formats, read back by exiftool: the tagged HEIC
-- and JPEG XL seeds (Artist and XMP creator "seed", EXIF orientation 6 that
-- HEIF and JPEG XL pixels do not follow) saved as JPEG and WebP. Under wine
-- the host cannot start exiftool, a program of the build machine: there the
-- EXIF and XMP blocks are only found in the file, each naming "seed".
local function exiftool(path, tag)
  local p = assert(io.popen("exiftool -s3 -" .. tag .. " '" .. path .. "'"))
  local out = p:read("*a"):gsub("%s+$", "")
  p:close()
  return out
end
for _, seed in ipairs({ "photo-tagged-small-heic", "photo-tagged-lossless-jxl" }) do
  local loaded = LoadBitmap(seeds .. "/" .. seed)
  for _, out in ipairs({ "carried.jpg", "carried.webp" }) do
    SaveBitmap(loaded, out)
    if t.windows then
      -- The EXIF block comes before the XMP packet in both formats.
      local data = t.read_file(out)
      local xmp = data:find("<x:xmpmeta", 1, true)
      t.eq(xmp ~= nil, true, seed .. " -> " .. out .. " XMP packet")
      t.eq(data:sub(1, xmp):find("seed\0", 1, true) ~= nil, true, seed .. " -> " .. out .. " Artist")
      t.eq(data:find("seed", xmp, true) ~= nil, true, seed .. " -> " .. out .. " creator")
    else
      t.eq(exiftool(out, "Artist"), "seed", seed .. " -> " .. out .. " Artist")
      t.eq(exiftool(out, "XMP-dc:Creator"), "seed", seed .. " -> " .. out .. " creator")
      t.eq(exiftool(out, "Orientation"), "Horizontal (normal)", seed .. " -> " .. out .. " orientation")
    end
  end
end

-- HEIF's own transforms turn the stored 16 x 8 picture, whose red mark is
-- at the top left: turned clockwise it is 8 x 16 with the mark at the top
-- right; mirrored it stays 16 x 8 with the mark at the top right.
local function red(b, x, y)
  local blue, green, r = b:GetPixel(x, y)
  return r > 200 and green < 80 and blue < 80
end
local rotated = LoadBitmap(dir .. "/rotated.heic")
t.eq(rotated:Width() .. "x" .. rotated:Height(), "8x16", "rotated HEIC size")
t.eq(red(rotated, 6, 1) and not red(rotated, 1, 1), true, "rotated HEIC mark at the top right")
local mirrored = LoadBitmap(dir .. "/mirrored.heic")
t.eq(mirrored:Width() .. "x" .. mirrored:Height(), "16x8", "mirrored HEIC size")
t.eq(red(mirrored, 14, 1) and not red(mirrored, 1, 1), true, "mirrored HEIC mark at the top right")

-- The options table: the names SaveBitmap knows, each format's own ranges;
-- an option a format does not take only gives a notice.
t.fails(function() SaveBitmap(photo, "bad.webp", { qualty = 80 }) end,
  "SaveBitmap: unknown option 'qualty'")
t.fails(function() SaveBitmap(photo, "bad.jxl", { effort = 0 }) end,
  "SaveBitmap: cannot write 'bad.jxl': option effort must be from 1 to 9 for JPEG XL files")
t.fails(function() SaveBitmap(photo, "bad.webp", { effort = 7 }) end,
  "option effort must be from 0 to 6 for WebP files")
t.fails(function() SaveBitmap(photo, "bad.webp", { quality = 50.5 }) end,
  "option quality must be a whole number from 1 to 100")
t.fails(function() SaveBitmap(photo, "bad.jxl", { lossless = 1 }) end,
  "option lossless must be true or false")
SaveBitmap(NewBitmap(16, 16, 3), "notice.avif", { lossless = true, effort = 0 })
t.eq(LoadBitmap("notice.avif"):Width(), 16, "AVIF written without the lossless it does not take")
SaveBitmap(photo, "quality.jpg", { quality = 40 })
t.eq(t.exists("bad.webp") or t.exists("bad.avif") or t.exists("bad.jxl"), false,
  "no file for refused options")

-- Sizes a format cannot hold, and bitmaps it cannot take, leave no file.
t.fails(function() SaveBitmap(NewBitmap(17000, 1, 3), "wide.webp") end,
  "SaveBitmap: cannot write 'wide.webp': WebP files hold 1 to 16383 pixels a side")
t.eq(t.exists("wide.webp"), false, "no partial WebP file")
t.fails(function() SaveBitmap(NewBitmap(2, 2, 0), "bgra.jxl") end,
  "cannot save a bitmap of format 0 as 'bgra.jxl'")

-- Damaged files give a reason naming the file and the format.
for _, name in ipairs({ "q90.webp", "q80.heic", "q80.avif", "q90.jxl" }) do
  local whole = t.read_file(name)
  t.write_file("cut_" .. name, whole:sub(1, math.floor(#whole / 2)))
  t.fails(function() LoadBitmap("cut_" .. name) end, "LoadBitmap: 'cut_" .. name .. "': ")
end
t.write_file("cut.dng", t.read_file(dir .. "/camera.dng"):sub(1, 400))
t.fails(function() LoadBitmap("cut.dng") end, "LoadBitmap: 'cut.dng': ")
t.write_file("riff.webp", "RIFF\4\0\0\0WEBPVP8 ")
t.fails(function() LoadBitmap("riff.webp") end, "LoadBitmap: 'riff.webp': not a valid WebP file")
t.no_leftovers("photo formats")
print("photo formats ok")
