-- Writes what SelectPixels and ApplyOffsets make of one bitmap, as raw
-- B, G, R bytes, for color_functions_test.py to hold against its model;
-- checks their argument errors, and that ApplyOffsets with protect 0 is
-- the plug-in's ColorCorrection.
local t = require("hosttest")
local folder = arg[1]

-- 97 x 61 pixels: a pseudo-random field with black, white, clipped
-- channels and a gray ramp among them.
local W, H = 97, 61
local bmp = NewBitmap(W, H, 3)
local seed = 12345
local function random_byte()
  seed = (seed * 1103515245 + 12345) % 2147483648
  return math.floor(seed / 65536) % 256
end
for y = 0, H - 1 do
  local row = {}
  for x = 0, W - 1 do
    local b, g, r
    if y % 7 == 0 then
      b = math.floor(x * 255 / 96); g = b; r = b
    elseif x % 11 == 0 then
      b, g, r = 0, 0, 0
    elseif x % 13 == 0 then
      b, g, r = 255, 255, 255
    else
      local base = random_byte()
      b = math.min(255, math.max(0, base + random_byte() % 31 - 15))
      g = math.min(255, math.max(0, base + random_byte() % 31 - 15))
      r = math.min(255, math.max(0, base + random_byte() % 61 - 30))
    end
    row[#row + 1] = string.char(b, g, r)
  end
  bmp:SetRow(y, table.concat(row))
end

local function dump(name, bitmap)
  local file = assert(io.open(folder .. "/" .. name, "wb"))
  for y = 0, bitmap:Height() - 1 do
    file:write(bitmap:GetRow(y))
  end
  file:close()
end
dump("input.raw", bmp)

local list = assert(io.open(folder .. "/cases.txt", "w"))
local applies = {
  {{0, 0, 0}, 32}, {{20, -7, -33}, 32}, {{-100, 100, 45}, 32}, {{12.5, -3.25, 64}, 16},
  {{60, -60, 5}, 0}, {{7, 0, -7}, 127},
}
for i, case in ipairs(applies) do
  local offsets, protect = case[1], case[2]
  dump("apply" .. i .. ".raw", ApplyOffsets(bmp, offsets, {protect = protect}))
  list:write(string.format("apply %d %s %s %s %d\n", i, offsets[1], offsets[2], offsets[3],
    protect))
end
local selects = {
  {}, {low = 40, high = 200}, {chroma = 20}, {chroma = 12, offsets = {-15, 0, 9}},
  {low = 0, high = 255, limit = 100}, {low = 250, high = 250, chroma = 0},
}
for i, rule in ipairs(selects) do
  local probe, passed, examined = SelectPixels(bmp, rule)
  if probe then
    t.eq(probe:Height(), 1, "probe height")
    t.eq(probe:Format(), 3, "probe format")
    dump("select" .. i .. ".raw", probe)
  end
  local offsets = rule.offsets or {0, 0, 0}
  list:write(string.format("select %d %d %d %d %d %d %d %d %d %d\n", i, rule.low or 16,
    rule.high or 250, rule.chroma or -1, offsets[1], offsets[2], offsets[3],
    rule.limit or 65536, passed, examined))
end
list:close()

-- With protect 0 the offsets are added as the plug-in adds them.
for _, offsets in ipairs({{20, -7, -33}, {-100, 100, 45}, {0, 0, 0}}) do
  local ours = ApplyOffsets(bmp, offsets, {protect = 0})
  local plugin = ColorCorrection(bmp, offsets)
  for y = 0, H - 1 do
    t.eq(ours:GetRow(y), plugin:GetRow(y), "row " .. y .. " against ColorCorrection")
  end
end

-- The argument checks.
t.fails(function() SelectPixels(nil) end, "bad argument #1")
t.fails(function() SelectPixels(NewBitmap(2, 2, 5)) end, "SelectPixels: the bitmap must be of format 3")
t.fails(function() SelectPixels(bmp, {lo = 3}) end, "SelectPixels: unknown option 'lo'")
t.fails(function() SelectPixels(bmp, {chroma = 300}) end, "option chroma must be a whole number from 0 to 255")
t.fails(function() SelectPixels(bmp, {offsets = {1, 2}}) end, "SelectPixels: offset 3 must be a number from -100 to 100")
t.fails(function() ApplyOffsets(bmp) end, "ApplyOffsets: offsets must be a table")
t.fails(function() ApplyOffsets(bmp, {0, 101, 0}) end, "ApplyOffsets: offset 2 must be a number from -100 to 100")
t.fails(function() ApplyOffsets(bmp, {0, 0, 0}, {protect = -1}) end, "option protect must be a whole number from 0 to 127")
t.fails(function() ReportNote() end, "bad argument #1")
ReportNote("no report: nothing happens")
print("color functions ok")
