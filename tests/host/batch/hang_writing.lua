-- A batch script caught while writing its output: the temporary file that
-- SaveBitmap would write beside the output exists, and the script never ends.
local f = assert(io.open(arg[2] .. ".tmp-Ab12Cd", "wb"))
f:write("partial")
f:close()
local ready = assert(io.open(arg[2] .. ".started", "wb"))
ready:close()
while true do end
