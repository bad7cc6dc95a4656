-- Careful colour balance of one photo, for folders of mostly good photos:
--   vudavarezur [--script-arg strength=S] [--script-arg protect=P]
--     examples/auto_balance.lua IN OUT
-- The plug-in's gray world (GetAutoColor) is asked about the pixels that
-- can tell a colour cast: neither near black nor clipped, and near gray
-- once a trial correction has taken the cast off. A photo with too few of
-- them (a meadow, a sunset, a night sky) keeps its colours, and so does a
-- photo whose cast is too small to see. Otherwise the offsets are applied
-- with black and white held in place, so shadows keep their colour and
-- highlights do not clip. Each photo gets a line saying what was decided
-- and why; with --report that line is in the photo's row too.
--
-- ScriptArgs (--script-arg NAME=VALUE):
--   strength  0 to 2, how much of the cast to take off (default 1)
--   protect   0 to 127, the levels at each end where offsets fade out
--             (default 32; 0 adds them as ColorCorrection does)
local input, output = arg[1], arg[2]
if not input or not output then
  io.stderr:write("usage: vudavarezur auto_balance.lua IN OUT\n")
  os.exit(2)
end

local function number_arg(name, default, low, high)
  local text = ScriptArgs and ScriptArgs[name]
  if text == nil then
    return default
  end
  local value = tonumber(text)
  if not value or value < low or value > high then
    error(string.format("--script-arg %s must be a number from %g to %g, not '%s'",
      name, low, high, text), 0)
  end
  return value
end

local strength = number_arg("strength", 1, 0, 2)
local protect = math.floor(number_arg("protect", 32, 0, 127))

-- Pixels that can tell a cast: the brightest channel from LOW to HIGH
-- (neither near black nor clipped) and a spread between the channels of at
-- most WIDE levels once TRIAL of the whole photo's gray world is taken off
-- (a gray thing under a cast, not a coloured one). Among them, those within
-- NARROW levels of gray once their own cast is taken off give the offsets.
local LOW, HIGH, WIDE, NARROW, TRIAL = 24, 245, 28, 10, 0.25
-- Fewer candidates than this share of the pixels looked at: the photo's
-- colours are its own. make bench-quality chose these figures.
local MIN_NEUTRAL = 0.35
-- Offsets within this many levels: the photo is balanced already.
local MIN_CAST = 6

-- The gray world of a probe at full strength (GetAutoColor moves each
-- channel half way to the gray level).
local function estimate(probe)
  local half = GetAutoColor(probe)
  if not half then
    error("GetAutoColor did not finish for " .. input, 0)
  end
  return {2 * half[1], 2 * half[2], 2 * half[3]}
end

local function largest(offsets)
  return math.max(math.abs(offsets[1]), math.abs(offsets[2]), math.abs(offsets[3]))
end

-- The probes' own statuses are of no interest; any other text goes on.
local host_callback = CallBack
CallBack = function(text)
  if host_callback and text ~= "GetAutoColor:OK" then
    host_callback(text)
  end
end

local photo = LoadBitmap(input)

local function scaled(offsets, factor)
  return {factor * offsets[1], factor * offsets[2], factor * offsets[3]}
end

local function decide()
  local exposed = SelectPixels(photo, {low = LOW, high = HIGH})
  local trial = exposed and scaled(estimate(exposed), TRIAL) or {0, 0, 0}
  local candidates, count, examined = SelectPixels(photo,
    {low = LOW, high = HIGH, chroma = WIDE, offsets = trial})
  if count < MIN_NEUTRAL * examined then
    return nil, string.format("too little gray to judge a cast (%.1f %% near gray)",
      100 * count / examined)
  end
  local offsets = estimate(candidates)
  local neutral = SelectPixels(photo,
    {low = LOW, high = HIGH, chroma = NARROW, offsets = offsets})
  if neutral then
    offsets = estimate(neutral)
  end
  if largest(offsets) < MIN_CAST then
    return nil, "balanced already"
  end
  offsets = scaled(offsets, strength)
  for k = 1, 3 do
    offsets[k] = math.max(-100, math.min(100, math.floor(offsets[k] + 0.5)))
  end
  return offsets, "cast corrected"
end

local offsets, why = decide()
local result = photo
if offsets then
  result = ApplyOffsets(photo, offsets, {protect = protect})
  why = string.format("%s: red %d, green %d, blue %d", why, offsets[1], offsets[2], offsets[3])
else
  why = "left alone: " .. why
end
print(string.format("%s: %dx%d, %s", input, photo:Width(), photo:Height(), why))
ReportNote(why)
SaveBitmap(result, output, {like = photo})
print("wrote " .. output)
