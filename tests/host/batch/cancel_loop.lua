-- A batch script that only a cancel ends: it corrects a bitmap over and
-- over (after a file beside the output tells that it runs) and fails once
-- a call is canceled. It never writes its output.
local ready = assert(io.open(arg[2] .. ".started", "wb"))
ready:close()
local b = NewBitmap(64, 2000, 3)
CallBack = function() end
while true do
  if not GetAutoColor(b) then
    error("canceled while correcting " .. arg[1])
  end
end
