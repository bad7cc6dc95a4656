-- A batch script that writes what its run inherited from the photos before
-- it in the same worker: the worker's process id (where /proc tells it),
-- whether a global of an earlier run is still there, the locale, whether
-- the plug-in's functions are registered, and a random number. Then it leaves its own
-- marks: a global, another locale, a random seed; a photo named *chdir*
-- changes the working folder. A photo named *exit* ends the worker
-- with os.exit, one named *fail* fails after writing, one named *hang*
-- waits, after a file beside its output that tells its process id, until
-- it is killed.
local stat = io.open("/proc/self/stat")
local pid = stat and stat:read("*n") or "?"
if stat then
  stat:close()
end
local out = assert(io.open(arg[2], "wb"))
out:write(string.format("pid=%s seen=%s locale=%s plugin=%s random=%d\n", tostring(pid),
  tostring(LeftByAnEarlierPhoto), os.setlocale(), type(GetAutoColor), math.random(1000000)))
out:close()
LeftByAnEarlierPhoto = true
os.setlocale("C.UTF-8")
math.randomseed(os.time())
if arg[1]:find("chdir") then
  -- Only LuaJIT's FFI can change the working folder.
  local ffi = require("ffi")
  ffi.cdef("int chdir(const char *path);")
  assert(ffi.C.chdir("..") == 0)
elseif arg[1]:find("exit") then
  os.exit(0)
elseif arg[1]:find("fail") then
  error("failed on purpose")
elseif arg[1]:find("hang") then
  local ready = assert(io.open(arg[2] .. ".started", "wb"))
  ready:write(tostring(pid))
  ready:close()
  while true do end
end
