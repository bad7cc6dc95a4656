-- Writes the photo arg[1] as arg[2] with its metadata: a JPEG XL file of
-- quality arg[3] or, with "lossless", lossless; without arg[3], as the
-- extension of arg[2] chooses by default.
local photo = LoadBitmap(arg[1])
local options = { like = photo }
if arg[3] == "lossless" then
  options.lossless = true
elseif arg[3] then
  options.quality = tonumber(arg[3])
end
SaveBitmap(photo, arg[2], options)
