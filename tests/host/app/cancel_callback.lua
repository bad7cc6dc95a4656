-- RequestCancel from inside CallBack ends the running call with its FALSE
-- status and no result; the next call runs to its end.
local t = require("hosttest")
local b = NewBitmap(16, 1000, 3)
b:Fill(10, 20, 30)

local function progress(name, last)
  local texts = {}
  for p = 0, last, 2 do texts[#texts + 1] = name .. ":%" .. p end
  return texts
end

local function expect(texts, expected, what)
  t.list(texts, what, unpack(expected))
end

local cancelAt
local texts = t.record_callbacks(function(text)
  if text == cancelAt then RequestCancel() end
end)

cancelAt = "ColorCorrection:%10"
t.eq(ColorCorrection(b, { 1, 2, 3 }), nil, "canceled correction")
local expected = progress("ColorCorrection", 10)
expected[#expected + 1] = "ColorCorrection:FALSE"
expect(texts, expected, "canceled correction texts")

-- The signal was used up: the next call finishes.
for i = #texts, 1, -1 do texts[i] = nil end
cancelAt = nil
local corrected = ColorCorrection(b, { 1, 2, 3 })
t.list(t.pack(corrected:GetPixel(3, 999)), "corrected", 13, 22, 31)
expected = progress("ColorCorrection", 96)
expected[#expected + 1] = "ColorCorrection:OK"
expect(texts, expected, "finished correction texts")

for i = #texts, 1, -1 do texts[i] = nil end
cancelAt = "GetAutoColor:%50"
t.eq(GetAutoColor(b), nil, "canceled estimate")
expected = progress("GetAutoColor", 50)
expected[#expected + 1] = "GetAutoColor:FALSE"
expect(texts, expected, "canceled estimate texts")

-- A request made while nothing runs stops the next call at its first report.
for i = #texts, 1, -1 do texts[i] = nil end
cancelAt = nil
RequestCancel()
t.eq(GetAutoColor(b), nil, "estimate canceled beforehand")
t.list(texts, "texts", "GetAutoColor:FALSE")
t.eq(#GetAutoColor(b), 3, "then the estimate runs")
print("cancel ok")
