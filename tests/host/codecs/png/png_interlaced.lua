-- An interlaced (Adam7) PNG loads to the same pixels as the same image
-- stored without interlacing; cut short, it fails.
local t = require("hosttest")
local plain = LoadBitmap(arg[1])
local interlaced = LoadBitmap(arg[2])
t.eq(interlaced:Width(), 41, "width")
t.eq(interlaced:Height(), 29, "height")
for y = 0, plain:Height() - 1 do
  t.eq(interlaced:GetRow(y) == plain:GetRow(y), true, "row " .. y)
end
local file = assert(io.open(arg[2], "rb"))
local bytes = file:read("*a")
file:close()
local cut = assert(io.open("cut.png", "wb"))
cut:write(bytes:sub(1, #bytes - 200))
cut:close()
t.fails(function() LoadBitmap("cut.png") end, "damaged or truncated PNG file")
print("png interlaced ok")
