-- LoadBitmap refuses what is not a regular file at once: a FIFO without a
-- writer, a device, a pipe as standard input.
local t = require("hosttest")
os.remove("waiting.png")
assert(os.execute("mkfifo waiting.png") == 0, "mkfifo")
t.fails(function() LoadBitmap("waiting.png") end,
  "LoadBitmap: cannot open 'waiting.png': not a regular file")
t.fails(function() LoadBitmap("/dev/null") end, "cannot open '/dev/null': not a regular file")
os.remove("waiting.png")
print("non-regular files ok")
