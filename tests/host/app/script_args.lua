-- ScriptArgs holds each --script-arg NAME=VALUE as a string; with none it
-- is an empty table.
local t = require("hosttest")
t.eq(type(ScriptArgs), "table", "ScriptArgs")
if arg[1] == "none" then
  t.eq(next(ScriptArgs), nil, "ScriptArgs without --script-arg")
else
  t.eq(ScriptArgs.strength, "0.5", "ScriptArgs.strength")
  t.eq(ScriptArgs.note, "two words=yes", "ScriptArgs.note")
end
print("script args ok")
