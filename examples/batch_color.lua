-- Gray-world colour correction of several photos into one directory:
--   vudavarezur examples/batch_color.lua OUTDIR IN...
-- Each result keeps its file name and everything its photo held besides the
-- corrected pixels (metadata, alpha, JPEG settings). A file that fails is reported and the
-- batch goes on; the exit status tells whether all of them were written.
local outdir = arg[1]
if not outdir or not arg[2] then
  io.stderr:write("usage: vudavarezur batch_color.lua OUTDIR IN...\n")
  os.exit(2)
end

local function correct(input)
  local photo = LoadBitmap(input)
  local offsets = assert(GetAutoColor(photo), "no offsets (canceled?)")
  local corrected = assert(ColorCorrection(photo, offsets), "not corrected (canceled?)")
  local output = outdir .. "/" .. input:match("[^/]+$")
  SaveBitmap(corrected, output, {like = photo})
  return string.format("%s -> %s (offsets %d, %d, %d)", input, output,
    offsets[1], offsets[2], offsets[3])
end

local failed = 0
for i = 2, #arg do
  local ok, result = pcall(correct, arg[i])
  if ok then
    print(result)
  else
    failed = failed + 1
    io.stderr:write("skipped: " .. tostring(result) .. "\n")
  end
  -- Photos are large; let the finalisers free them before the next one.
  collectgarbage()
end
print(string.format("%d of %d written", #arg - 1 - failed, #arg - 1))
os.exit(failed == 0 and 0 or 1)
