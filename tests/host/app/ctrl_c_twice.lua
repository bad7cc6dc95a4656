-- A second Ctrl-C ends the program (status 130) in the middle of a call.
local t = require("hosttest")
local b = NewBitmap(8, 500, 3)
CallBack = function(text)
  if text == "ColorCorrection:%10" then
    t.ctrl_c()
    t.ctrl_c(true)
    print("still running after the second Ctrl-C")
  end
end
ColorCorrection(b, { 5, 5, 5 })
print("the script went on")
