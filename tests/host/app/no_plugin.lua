assert(ColorCorrection == nil and GetAutoColor == nil)
assert(type(NewBitmap) == "function" and type(RequestCancel) == "function")
print("no plug-in")
