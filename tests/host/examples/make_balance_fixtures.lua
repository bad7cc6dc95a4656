-- Writes the photos of auto_balance_test.sh into the folder arg[1]:
--   scene.png      gray and coloured patches, with a black band: balanced
--   scene-cast.png the same plus (+20, 0, -20), black band and all
--   meadow.png     strong greens only: a photo of one colour
local folder = arg[1]
local W, H = 120, 80

-- r, g, b of the scene's pixel at x, y.
local function scene(x, y)
  if y < 10 then
    return 0, 0, 0
  end
  local patch = math.floor(x / 20) + 6 * math.floor((y - 10) / 35)
  local grays = {40, 70, 100, 130, 160, 190, 210, 230}
  if patch % 3 ~= 2 then
    local v = grays[patch % 8 + 1]
    return v, v, v
  end
  local colours = {{200, 60, 50}, {50, 160, 70}, {60, 80, 190}, {210, 190, 60}}
  local c = colours[patch % 4 + 1]
  return c[1], c[2], c[3]
end

local function clamp(v)
  return math.max(0, math.min(255, v))
end

local function write(name, pixel)
  local bmp = NewBitmap(W, H, 3)
  for y = 0, H - 1 do
    local row = {}
    for x = 0, W - 1 do
      local r, g, b = pixel(x, y)
      row[#row + 1] = string.char(clamp(b), clamp(g), clamp(r))
    end
    bmp:SetRow(y, table.concat(row))
  end
  SaveBitmap(bmp, folder .. "/" .. name)
end

write("scene.png", scene)
write("scene-cast.png", function(x, y)
  local r, g, b = scene(x, y)
  return r + 20, g, b - 20
end)
write("meadow.png", function(x, y)
  return 40 + (x * 7 + y * 3) % 30, 150 + (x * 5) % 60, 30 + (y * 11) % 25
end)
