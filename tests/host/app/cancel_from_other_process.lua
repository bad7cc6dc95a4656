-- Another process of the same user sets the host's cancel event: the
-- running call ends with FALSE. arg[1] is the program that sets it; the
-- shell io.popen starts is the host's child, so $PPID is the host.
local t = require("hosttest")
local setter = arg[1]
local b = NewBitmap(8, 500, 3)
local sent = false
local texts = t.record_callbacks(function(text)
  if text == "GetAutoColor:%20" and not sent then
    sent = true
    local p = assert(io.popen(setter .. " $PPID 2>&1"))
    local output = p:read("*a")
    assert(p:close() ~= nil, output)
    assert(output == "", output)
  end
end)
t.eq(GetAutoColor(b), nil, "canceled estimate")
t.eq(texts[#texts - 1], "GetAutoColor:%20", "the report that set the event")
t.eq(texts[#texts], "GetAutoColor:FALSE", "status")
t.eq(#GetAutoColor(b), 3, "the next call runs")
print("cancel from another process ok")
