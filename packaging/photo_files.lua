-- Saves a photo in each photo format the host writes, for reading with
-- another program: lossless WebP and JPEG XL (the exact pixels), HEIC and
-- AVIF.
--   vudavarezur photo_files.lua PHOTO OUTDIR
local photo, dir = LoadBitmap(arg[1]), arg[2]
SaveBitmap(photo, dir .. "/photo.webp", { lossless = true })
SaveBitmap(photo, dir .. "/photo.jxl", { lossless = true })
SaveBitmap(photo, dir .. "/photo.heic")
SaveBitmap(photo, dir .. "/photo.avif")
print("wrote " .. photo:Width() .. "x" .. photo:Height())
