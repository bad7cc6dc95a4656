-- Makes the plug-in log: pushBitmap for a new bitmap, Canceled() for a
-- request. Which records appear depends on the host's log settings.
local b = NewBitmap(12, 400, 3)
CallBack = function() end
assert(ColorCorrection(b, { 1, 1, 1 }))
RequestCancel()
assert(GetAutoColor(b) == nil)
print("logging ok")
