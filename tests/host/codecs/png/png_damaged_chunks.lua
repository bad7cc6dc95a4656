-- PNG files that others damaged on purpose are refused with the damage
-- found, not with the state the decoder was left in: a chunk before the
-- image data that runs past the end of the file, a palette image without
-- a palette, and a wrong checksum of the last image data chunk (found only
-- after the rows were decoded).
-- arg[1]: the data folder.
local t = require("hosttest")
local cases = {
  { "libspng_huge_bKGD_chunk.png", "damaged or truncated PNG file (end of stream)" },
  { "libspng_missing_plte.png", "damaged or truncated PNG file (missing PLTE for indexed image)" },
  { "pngsuite_xcsn0g01.png", "damaged PNG file (invalid chunk checksum)" },
}
for _, case in ipairs(cases) do
  t.fails(function() LoadBitmap(arg[1] .. "/" .. case[1]) end, case[1] .. "': " .. case[2])
end
print("png damaged chunks ok")
