-- A 16-bit JPEG XL file loads as 8-bit pixels, with a notice that says so.
local b = LoadBitmap(arg[1] .. "/vips16.jxl")
assert(b:Width() == 451 and b:Format() == 3)
print("photo depth ok")
