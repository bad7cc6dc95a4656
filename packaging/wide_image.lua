-- Writes one wide image in every format the host saves, from pixels that
-- depend only on their position, for comparing the files of two builds:
--   vudavarezur wide_image.lua OUTDIR
local dir = arg[1]
local width, height = 3000, 40
local b = NewBitmap(width, height, 3)
for y = 0, height - 1 do
  local row = {}
  for x = 0, width - 1 do
    local v = (x * 7 + y * 13) % 256
    row[#row + 1] = string.char(v, (x + y * y) % 256, (x * x + y) % 251)
  end
  b:SetRow(y, table.concat(row))
end
SaveBitmap(b, dir .. "/wide.tif")
SaveBitmap(b, dir .. "/wide.png")
print("wrote " .. width .. "x" .. height)
