-- The host runs LuaJIT and the plug-in was built against Lua 5.1: the
-- module brings Lua 5.1's library into the process, but its calls of the
-- Lua API reach LuaJIT's, which owns the state. A call that reached the other
-- library would work on a state it does not know and crash.
local t = require("hosttest")
t.eq(type(jit), "table", "the host runs LuaJIT")

local maps = t.read_file("/proc/self/maps")
assert(maps:find("libluajit-5.1.so", 1, true), "LuaJIT's library is mapped")
assert(maps:find("liblua5.1.so", 1, true), "the plug-in brought Lua 5.1's library")

-- Results, status texts and the bitmaps the plug-in makes.
local texts = t.record_callbacks()
local b = NewBitmap(7, 120, 3)
b:Fill(200, 150, 100)
local offsets = GetAutoColor(b)
t.list(offsets, "offsets", 25, 0, -25)
local corrected = ColorCorrection(b, { -100, 7, 100 })
t.list(t.pack(corrected:GetPixel(6, 119)), "corrected", 255, 157, 0)
-- Progress 0 was sent already: the correction only reports its end.
t.list(texts, "texts", "GetAutoColor:%0", "GetAutoColor:OK", "ColorCorrection:OK")

-- Errors the plug-in raises reach the script's pcall with their text.
local ok, message = pcall(ColorCorrection, b, { 1, 2 })
t.eq(ok, false, "two offsets fail")
assert(tostring(message):find("bad argument", 1, true), tostring(message))
ok, message = pcall(GetAutoColor, 42)
t.eq(ok, false, "a number fails")
assert(tostring(message):find("userdata expected, got number", 1, true), tostring(message))

-- A CallBack that raises is contained by the plug-in's protected calls.
CallBack = function(text) error("CallBack refuses " .. text) end
t.eq(ColorCorrection(b, { 1, 1, 1 }):Height(), 120, "correction despite CallBack errors")

-- Inside a coroutine the plug-in gets the coroutine's own state.
local co = coroutine.wrap(function()
  local inner = ColorCorrection(b, { 1, 2, 3 })
  coroutine.yield(inner:GetPixel(0, 0))
end)
t.list(t.pack(co()), "corrected in a coroutine", 203, 152, 101)

-- The host's finaliser frees what the plug-in made.
corrected = nil
collectgarbage("collect")
print("lua51 plugin in luajit ok")
