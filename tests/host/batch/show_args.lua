-- A batch script that reads no photo: it writes its arg table into the
-- output file, so that the tests see what each run was given.
local f = assert(io.open(arg[2], "w"))
f:write("script=", arg[0], "\ninput=", arg[1], "\noutput=", arg[2], "\n")
f:close()
