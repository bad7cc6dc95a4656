-- Loads arg[1] and saves it as arg[2] with the options given as
-- name=value words after it (numbers, true or false): the host's side of
-- the photo formats' encoding jobs.
local options = {}
for i = 3, #arg do
  local name, value = arg[i]:match("^(%w+)=(%w+)$")
  options[name] = tonumber(value) or value == "true"
end
SaveBitmap(LoadBitmap(arg[1]), arg[2], options)
