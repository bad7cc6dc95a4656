-- Saves a photo in each photo format the host writes, for reading with
-- another program: lossless WebP and JPEG XL (the exact pixels), HEIC and
-- AVIF. With "HEIC:r" the host must refuse HEIC by name and write no file
-- (the default Windows package, which has no HEVC encoder).
--   vudavarezur photo_files.lua PHOTO OUTDIR [HEIC:r]
local photo, dir = LoadBitmap(arg[1]), arg[2]
SaveBitmap(photo, dir .. "/photo.webp", { lossless = true })
SaveBitmap(photo, dir .. "/photo.jxl", { lossless = true })
if arg[3] == "HEIC:r" then
  local ok, message = pcall(SaveBitmap, photo, dir .. "/photo.heic")
  assert(not ok and message:find("HEIC files cannot be written by this build; write ", 1, true),
    "HEIC refused by name: " .. tostring(message))
  assert(not io.open(dir .. "/photo.heic", "rb"), "no HEIC file left")
else
  SaveBitmap(photo, dir .. "/photo.heic")
end
SaveBitmap(photo, dir .. "/photo.avif")
print("wrote " .. photo:Width() .. "x" .. photo:Height())
