-- Writes photos for the batch tests: make_photos.lua FOLDER COUNT WIDTH HEIGHT EXT
-- Each has rows of pseudo-random bytes (a different seed per photo), so
-- that reading, correcting and writing it takes measurable time.
local folder, count, width, height, ext = arg[1], tonumber(arg[2]), tonumber(arg[3]),
  tonumber(arg[4]), arg[5]
local seed = 12345
local function byte()
  seed = (seed * 1103515245 + 12345) % 2147483648
  return math.floor(seed / 65536) % 256
end
for i = 1, count do
  local bmp = NewBitmap(width, height, 3)
  local rows = {}
  for r = 1, 8 do
    local bytes = {}
    for x = 1, width * 3 do bytes[x] = string.char(byte()) end
    rows[r] = table.concat(bytes)
  end
  for y = 0, height - 1 do bmp:SetRow(y, rows[(y + i) % 8 + 1]) end
  SaveBitmap(bmp, string.format("%s/photo%02d.%s", folder, i, ext))
end
