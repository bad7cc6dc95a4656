-- Fails on line 5, inside a function, so the traceback has a frame.
local function fail()
  local b = NewBitmap(2, 2, 3)
  b:Fill(1, 2, 3)
  error("the script failed on purpose")
end
fail()
