-- The host's own CallBack, with standard error not a terminal: one line for
-- each final status, nothing for progress.
local b = NewBitmap(20, 500, 3)
b:Fill(1, 2, 3)
local offsets = assert(GetAutoColor(b))
assert(ColorCorrection(b, offsets))
assert(ColorCorrection(NewBitmap(4, 4, 5), offsets) == nil)
