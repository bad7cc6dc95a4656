-- What this build reads and writes of the photo formats, given as
-- "name:rw" words (r reads, w writes, - neither): each readable format loads
-- its seed file, each writable one saves and loads back; the others are
-- refused with the format's name and those this build writes, leaving no
-- file.
local t = require("hosttest")
local seeds = arg[1]
local files = {
  WebP = { "photo-lossless-webp", "webp", 9, 7 },
  HEIC = { "photo-small-heic", "heic", 9, 7 },
  AVIF = { "photo-small-avif", "avif", 9, 7 },
  ["JPEG XL"] = { "photo-lossless-jxl", "jxl", 9, 7 },
  ["camera RAW"] = { "photo-camera-dng", nil, 24, 32 },
}
local picture = NewBitmap(9, 7, 3)
for y = 0, 6 do for x = 0, 8 do picture:SetPixel(x, y, 28 * x, 36 * y, 100) end end

for i = 2, #arg do
  local name, modes = arg[i]:match("^(.-):([rw-]+)$")
  name = name:gsub("_", " ")
  local seed, extension, width, height = unpack(files[name])
  if modes:find("r") then
    local b = LoadBitmap(seeds .. "/" .. seed)
    t.eq(b:Width() .. "x" .. b:Height(), width .. "x" .. height, name .. " read")
  else
    t.fails(function() LoadBitmap(seeds .. "/" .. seed) end,
      name .. " files cannot be read by this build")
  end
  if extension then
    local out = "out." .. extension
    if modes:find("w") then
      SaveBitmap(picture, out, { quality = 90 })
      if modes:find("r") then
        t.eq(LoadBitmap(out):Width(), 9, name .. " written and read back")
      end
    else
      os.remove(out) -- a file of an earlier build that wrote the format
      local message = t.fails(function() SaveBitmap(picture, out) end,
        "cannot write '" .. out .. "': " .. name ..
        " files cannot be written by this build; write PNG, JPEG, TIFF")
      t.eq(message:match("; write (.*)$"):find(name, 1, true), nil, name .. " not offered")
      t.eq(t.exists(out), false, name .. ": no file left")
    end
  end
end
t.no_leftovers("photo builds")
print("photo builds ok")
