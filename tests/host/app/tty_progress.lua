-- Run with standard error on a terminal: the default CallBack draws a bar
-- for the progress texts, then the final status replaces it.
local b = NewBitmap(8, 1000, 3)
assert(GetAutoColor(b))
