-- Gray-world colour correction that leaves transparent pixels out of the
-- estimate:
--   vudavarezur examples/auto_color_opaque.lua IN OUT
-- GetAutoColor counts every pixel, also those the alpha plane hides, whose
-- colour may be anything (often black). This script measures a copy in
-- which each pixel with alpha below 128 takes the mean colour of the others,
-- so that they change nothing, then corrects the photo itself and saves it
-- like the photo: with its alpha.
local input, output = arg[1], arg[2]
if not input or not output then
  io.stderr:write("usage: vudavarezur auto_color_opaque.lua IN OUT\n")
  os.exit(2)
end

local photo = LoadBitmap(input)
local alpha = GetAlpha(photo)
local probe = photo
if alpha then
  local w, h = photo:Width(), photo:Height()
  local sum, count = { 0, 0, 0 }, 0
  for y = 0, h - 1 do
    local row, a = photo:GetRow(y), alpha:GetRow(y)
    for x = 0, w - 1 do
      if a:byte(x + 1) >= 128 then
        local b0, b1, b2 = row:byte(3 * x + 1, 3 * x + 3)
        sum[1], sum[2], sum[3] = sum[1] + b0, sum[2] + b1, sum[3] + b2
        count = count + 1
      end
    end
  end
  if count > 0 then
    local mean = string.char(math.floor(sum[1] / count + 0.5), math.floor(sum[2] / count + 0.5),
      math.floor(sum[3] / count + 0.5))
    probe = NewBitmap(w, h, 3)
    for y = 0, h - 1 do
      local row, a = photo:GetRow(y), alpha:GetRow(y)
      local pieces = {}
      for x = 0, w - 1 do
        pieces[x + 1] = a:byte(x + 1) >= 128 and row:sub(3 * x + 1, 3 * x + 3) or mean
      end
      probe:SetRow(y, table.concat(pieces))
    end
  end
end

local offsets = assert(GetAutoColor(probe), "no offsets (canceled?)")
local corrected = assert(ColorCorrection(photo, offsets), "not corrected (canceled?)")
SaveBitmap(corrected, output, {like = photo})
print(string.format("%s: offsets red %d, green %d, blue %d", input, offsets[1], offsets[2],
  offsets[3]))
