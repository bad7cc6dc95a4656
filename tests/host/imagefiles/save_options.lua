-- SaveBitmap's and LoadBitmap's options: names and values are checked, the
-- PNG compression level takes effect, gray bitmaps stay gray, GetAlpha.
local t = require("hosttest")
local photo = LoadBitmap(arg[1])

local function save(options) return function() SaveBitmap(photo, "opt.png", options) end end
t.fails(save({ qualty = 80 }), "save_options.lua:", "SaveBitmap: unknown option 'qualty'")
t.fails(save({ like = photo, colour = 1, [1] = 2 }), "SaveBitmap: unknown option ", "'colour'", "'1'")
t.fails(save({ like = "photo.png" }), "SaveBitmap: option like must be a bitmap")
t.fails(save({ strip = 1 }), "option strip must be true or false")
t.fails(save({ quality = 0 }), "option quality must be a whole number from 1 to 100")
t.fails(save({ quality = 50.5 }), "option quality must be a whole number from 1 to 100")
t.fails(save({ compression = 10 }), "option compression must be a whole number from 0 to 9")
t.fails(save({ subsampling = "4:1:1" }),
  'option subsampling must be "4:4:4", "4:2:2" or "4:2:0"')
t.fails(function() LoadBitmap(arg[1], { orientation = true }) end,
  "LoadBitmap: unknown option 'orientation'")
t.fails(function() LoadBitmap(arg[1], "orient") end, "bad argument #2 to 'LoadBitmap'")
t.eq(t.exists("opt.png"), false, "no file after a bad option")

-- Compression 0 stores the image data; 9 packs it.
SaveBitmap(photo, "stored.png", { compression = 0 })
SaveBitmap(photo, "packed.png", { compression = 9 })
local stored, packed = #t.read_file("stored.png"), #t.read_file("packed.png")
t.eq(stored > photo:Width() * photo:Height() * 3, true, "a stored PNG holds every byte")
t.eq(packed < stored * 0.9, true, "a packed PNG is smaller")
t.same_pixels(LoadBitmap("stored.png"), photo, "stored PNG")
t.same_pixels(LoadBitmap("packed.png"), photo, "packed PNG")

-- A gray bitmap is written with one sample a pixel: the colour type byte of
-- IHDR is 0.
local gray = NewBitmap(40, 30, 5)
gray:Fill(77)
SaveBitmap(gray, "gray.png")
t.eq(t.read_file("gray.png"):byte(26), 0, "the colour type of a gray PNG")
-- An RGB bitmap made in the script stays RGB even when its pixels are gray.
local rgb = NewBitmap(40, 30, 3)
rgb:Fill(77, 77, 77)
SaveBitmap(rgb, "rgb.png")
t.eq(t.read_file("rgb.png"):byte(26), 2, "the colour type of an RGB PNG")

t.eq(GetAlpha(photo), nil, "no alpha in an RGB file")
t.eq(GetAlpha(gray), nil, "no alpha in a new bitmap")
t.no_leftovers("save options")
print("save options ok")
