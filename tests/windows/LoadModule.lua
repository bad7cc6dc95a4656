-- Loads kav_ColorCorrection.dll the way a host finds its entry point, by the
-- undecorated name register_in_engine, and calls the script functions.
local module = assert(arg[1], "usage: LoadModule.lua <path of kav_ColorCorrection.dll>")
local register = assert(package.loadlib(module, "register_in_engine"))

local texts = {}
function CallBack(text)
  texts[#texts + 1] = text
end

ColorCorrection, GetAutoColor = "old", "old"
assert(select("#", register()) == 0, "register_in_engine returns no result")
assert(type(ColorCorrection) == "function", "ColorCorrection registered")
assert(type(GetAutoColor) == "function", "GetAutoColor registered")

-- No bitmap: a non-table last argument fails with a status text.
assert(select("#", ColorCorrection(1, 2)) == 0, "no result")
assert(#texts == 1 and texts[1] == "ColorCorrection:FAIL", tostring(texts[1]))

-- A number is no LBitmap: the argument check raises a script error.
local ok, message = pcall(GetAutoColor, 42)
assert(not ok and tostring(message):find("userdata"), tostring(message))
assert(#texts == 1, "no status text after an argument error")

print("LoadModule: ok")
