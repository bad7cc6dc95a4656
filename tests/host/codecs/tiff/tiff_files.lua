-- TIFF files, run with --max-pixels 1000: files written by libtiff itself
-- come in as format 3, bytes B, G, R; the host's own TIFFs read back as saved.
local t = require("hosttest")
local dir = arg[1]

local function pixels(name)
  return t.pixel_strings(LoadBitmap(dir .. "/" .. name))
end

t.list(pixels("rgb8.tif"), "rgb8", "30,20,10", "50,100,200")
t.list(pixels("rgb8_big_endian.tif"), "big-endian rgb8", "3,2,1", "6,5,4")
t.list(pixels("gray16.tif"), "gray16", "171,171,171", "18,18,18")
t.list(pixels("palette.tif"), "palette", "90,80,70", "30,20,10", "60,50,40")
-- Gray with premultiplied alpha in separate planes: straight gray, rounded
-- (60 * 255 / 120 = 127.5), none under alpha 0, and at most 255 where the
-- stored value exceeds its alpha; the alpha plane as stored.
local planar = LoadBitmap(dir .. "/gray_alpha_planar.tif")
t.list(t.pixel_strings(planar), "planar gray and alpha", "128,128,128", "200,200,200", "0,0,0",
  "255,255,255")
local planarAlpha = GetAlpha(planar)
t.list({ planarAlpha:GetPixel(0, 0), planarAlpha:GetPixel(1, 0), planarAlpha:GetPixel(0, 1),
  planarAlpha:GetPixel(1, 1) }, "planar alpha", 120, 255, 0, 50)
t.fails(function() LoadBitmap(dir .. "/gray_1200.tif") end,
  "the image of 40x30 pixels is larger than the limit of 1000 pixels")

local b = NewBitmap(31, 20, 3)
for y = 0, 19 do for x = 0, 30 do b:SetPixel(x, y, x * 8, y * 12, 255 - x) end end
SaveBitmap(b, "saved.tif")
SaveBitmap(b, "saved.TIFF")
t.same_pixels(LoadBitmap("saved.tif"), b, "TIFF round trip")
t.eq(t.read_file("saved.TIFF"):sub(1, 4), "II*\0", "a little-endian TIFF file")
local gray = NewBitmap(9, 4, 5)
gray:Fill(66)
SaveBitmap(gray, "gray.tif")
t.list(t.pack(LoadBitmap("gray.tif"):GetPixel(8, 3)), "gray TIFF", 66, 66, 66)

local tif = t.read_file("saved.tif")
t.write_file("truncated.tif", tif:sub(1, math.floor(#tif / 2)))
t.fails(function() LoadBitmap("truncated.tif") end, "LoadBitmap: 'truncated.tif':", "TIFF file")
t.write_file("header_only.tif", "II*\0\8\0\0\0")
t.fails(function() LoadBitmap("header_only.tif") end,
  "LoadBitmap: 'header_only.tif': not a valid TIFF file")
t.no_leftovers("tiff files")
print("tiff ok")
