-- Scripts cannot reach the LBitmap metatable, so no script frees a bitmap
-- that a running plug-in call holds, nor replaces its finaliser or methods.
local t = require("hosttest")
local src = NewBitmap(400, 400, 3)
src:Fill(10, 20, 30)

t.eq(getmetatable(src), "LBitmap", "the metatable is protected")
t.fails(function() getmetatable(src).__gc(src) end, "attempt to call")

-- The attack of a CallBack that tries to free the source mid-call, then
-- reuses its memory: the call runs to its end on intact pixels.
for _, name in ipairs({ "ColorCorrection", "GetAutoColor" }) do
  local errors = 0
  local texts = t.record_callbacks(function(text)
    if text == name .. ":%50" then
      if not pcall(function() getmetatable(src).__gc(src) end) then errors = errors + 1 end
      for _ = 1, 5 do NewBitmap(400, 400, 3):Fill(255, 255, 255) end
    end
  end)
  local result = name == "ColorCorrection" and ColorCorrection(src, { 1, 2, 3 }) or GetAutoColor(src)
  t.eq(texts[#texts], name .. ":OK", name .. " status")
  t.eq(errors, 1, name .. " could not reach the finaliser")
  if name == "ColorCorrection" then
    t.list(result:GetPixel(399, 399) and { result:GetPixel(399, 399) }, "corrected", 13, 22, 31)
  else
    t.eq(type(result), "table", "proposal")
  end
end
t.list({ src:GetPixel(0, 0) }, "source intact", 10, 20, 30)

-- Through the debug library the finaliser stays reachable; called twice it
-- frees once and leaves the record without a bitmap.
local b = NewBitmap(8, 8, 3)
local collect = debug.getmetatable(b).__gc
collect(b)
collect(b)
t.eq(tostring(b), "LBitmap (empty)", "emptied record")
t.fails(function() b:Width() end, "the LBitmap holds no bitmap")
local texts = t.record_callbacks()
t.eq(ColorCorrection(b, { 1, 2, 3 }), nil, "no result for an empty record")
t.eq(texts[#texts], "ColorCorrection:FAIL - Only RGB images supported.", "empty record status")
collectgarbage("collect")
print("bitmap lifetime ok")
