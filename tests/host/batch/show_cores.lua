-- A batch script that reads no photo: it writes the cores its run may use
-- for codec threads (VUDAVAREZUR_CORES, or "none") into the output file.
local f = assert(io.open(arg[2], "w"))
f:write(os.getenv("VUDAVAREZUR_CORES") or "none", "\n")
f:close()
