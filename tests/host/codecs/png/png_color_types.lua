-- Every PNG colour type comes in as format 3, bytes B, G, R.
local t = require("hosttest")
local dir = arg[1]

local function pixels(name)
  local b = LoadBitmap(dir .. "/" .. name)
  return t.pixel_strings(b), b
end

t.list(pixels("gray8.png"), "gray8", "0,0,0", "50,50,50", "100,100,100", "255,255,255")
-- 16-bit samples keep their high byte.
t.list(pixels("gray16.png"), "gray16", "171,171,171", "18,18,18")
t.list(pixels("gray1.png"), "gray1", "255,255,255", "0,0,0", "255,255,255", "255,255,255",
  "0,0,0", "0,0,0", "0,0,0", "0,0,0")
-- Palette entries (R, G, B) land reversed in memory; their tRNS alpha
-- (255, 0, 128 for entries 0, 1, 2) goes to the alpha plane.
local palette_pixels, palette = pixels("palette.png")
t.list(palette_pixels, "palette", "90,80,70", "30,20,10", "60,50,40")
local alpha = GetAlpha(palette)
t.eq(alpha and alpha:Format(), 5, "palette alpha plane")
t.list({ alpha:GetPixel(0, 0), alpha:GetPixel(1, 0), alpha:GetPixel(2, 0) }, "palette alpha", 128,
  255, 0)
t.list(pixels("rgba16.png"), "rgba16", "1,128,255")
t.list(pixels("graya8.png"), "graya8", "7,7,7", "200,200,200")
local rgb, b = pixels("rgb5x2.png")
t.list(rgb, "rgb5x2", "3,2,1", "6,5,4", "9,8,7", "12,11,10", "15,14,13",
  "18,17,16", "21,20,19", "24,23,22", "27,26,25", "30,29,28")
t.eq(b:BytesPerRow(), 16, "rows aligned to 4 bytes")
print("png color types ok")
