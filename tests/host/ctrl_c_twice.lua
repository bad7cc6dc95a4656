-- A second Ctrl-C ends the program (status 130) in the middle of a call.
local function interrupt() assert(io.popen("kill -INT $PPID")):close() end
local b = NewBitmap(8, 500, 3)
CallBack = function(text)
  if text == "ColorCorrection:%10" then
    interrupt()
    interrupt()
    print("still running after the second Ctrl-C")
  end
end
ColorCorrection(b, { 5, 5, 5 })
print("the script went on")
