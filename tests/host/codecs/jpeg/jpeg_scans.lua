-- Progressive JPEG files are refused as their scans arrive: beyond the scan
-- cap, or once the scans would walk the image far more often than the
-- file's bytes can account for. Ordinary progressive files load.
-- arg[1]: the many_scans_jpeg program.
local t = require("hosttest")
local function make(name, width, height, scans, content)
  assert(os.execute(string.format("%q %q %d %d %d %s", arg[1], name, width, height, scans,
    content)) == 0, "cannot make " .. name)
  return name
end

local ordinary = LoadBitmap(make("ordinary.jpg", 256, 200, 24, "noise"))
t.eq(ordinary:Width(), 256, "ordinary width")
t.eq(ordinary:Height(), 200, "ordinary height")
local flat = LoadBitmap(make("flat_few_scans.jpg", 2048, 2048, 10, "flat"))
t.eq(flat:Width(), 2048, "flat width")

t.fails(function() LoadBitmap(make("many_scans.jpg", 64, 64, 300, "noise")) end,
  "many_scans.jpg", "more than 256 progressive scans")
t.fails(function() LoadBitmap(make("empty_scans.jpg", 2048, 2048, 200, "flat")) end,
  "empty_scans.jpg", "progressive scans, too many for the file's size")
print("jpeg scans ok")
