-- Loads, corrects and saves a photo many times; run under valgrind, every
-- bitmap must be freed by its finaliser, the last ones when the state closes.
local kept
for i = 1, 8 do
  local photo = LoadBitmap(arg[1])
  local corrected = assert(ColorCorrection(photo, assert(GetAutoColor(photo))))
  SaveBitmap(corrected, "loop.png")
  SaveBitmap(corrected, "loop.jpg")
  local small = NewBitmap(64, 64, 3)
  small:Fill(i, 2 * i, 3 * i)
  kept = ColorCorrection(small, { 10, -10, 0 })
  -- Failures must free what they made, too.
  pcall(SaveBitmap, corrected, "no_such_dir/x.png")
  pcall(LoadBitmap, "missing.png")
  RequestCancel()
  assert(ColorCorrection(photo, { 1, 1, 1 }) == nil)
  collectgarbage()
end
assert(LoadBitmap("loop.jpg"))
print("loop ok")
