-- unlike IN OUT: a corrected copy of IN saved without like.
local photo = LoadBitmap(arg[1])
SaveBitmap(ColorCorrection(photo, {5, 0, -5}), arg[2])
