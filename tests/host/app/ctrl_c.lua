-- Ctrl-C during a call: the call ends with FALSE, the script goes on.
local t = require("hosttest")
local function interrupt() t.ctrl_c() end

local b = NewBitmap(8, 500, 3)
local interrupted = false
local texts = t.record_callbacks(function(text)
  if text == "ColorCorrection:%10" and not interrupted then
    interrupted = true
    interrupt()
  end
end)
t.eq(ColorCorrection(b, { 5, 5, 5 }), nil, "interrupted correction")
t.eq(texts[#texts], "ColorCorrection:FALSE", "last text")
t.eq(texts[#texts - 1], "ColorCorrection:%10", "canceled after the report that sent the signal")
t.eq(#GetAutoColor(b), 3, "the next call runs")
print("ctrl-c ok")
