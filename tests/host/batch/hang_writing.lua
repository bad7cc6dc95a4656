-- A batch script caught while writing its output: it holds open a file
-- named as SaveBitmap names its temporary file, beside the output, and
-- never ends.
local folder = arg[2]:match("^(.*)[/\\]") or "."
local name = arg[2]:match("[^/\\]+$")
local f = assert(io.open(folder .. "/.vudavarezur-" .. name:sub(1, 1) .. "b12Cd", "wb"))
f:write("partial")
f:flush()
local ready = assert(io.open(arg[2] .. ".started", "wb"))
ready:close()
while true do end
