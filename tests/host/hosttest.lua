-- Checks shared by the host's test scripts. Every failure is a Lua error,
-- which makes the host exit with status 1 and fails the test.
local M = {}

function M.eq(actual, expected, what)
  if actual ~= expected then
    error(string.format("%s: got %s, expected %s", what, tostring(actual),
      tostring(expected)), 2)
  end
end

function M.list(t, what, ...)
  local expected = { ... }
  M.eq(type(t), "table", what .. " (type)")
  for i = 1, math.max(#t, #expected) do
    M.eq(t[i], expected[i], what .. "[" .. i .. "]")
  end
end

-- The values fn(...) returns, as a table.
function M.pack(...)
  return { n = select("#", ...), ... }
end

-- fn must raise an error whose message holds every one of the texts.
function M.fails(fn, ...)
  local ok, message = pcall(fn)
  if ok then
    error("expected an error, the call succeeded", 2)
  end
  message = tostring(message)
  for _, text in ipairs({ ... }) do
    if not message:find(text, 1, true) then
      error(string.format("error message %q lacks %q", message, text), 2)
    end
  end
  return message
end

-- Replaces CallBack with a recorder; returns the list of texts it gets.
function M.record_callbacks(hook)
  local texts = {}
  CallBack = function(text)
    texts[#texts + 1] = text
    if hook then hook(text) end
  end
  return texts
end

function M.read_file(path)
  local f = assert(io.open(path, "rb"))
  local data = f:read("*a")
  f:close()
  return data
end

function M.write_file(path, data)
  local f = assert(io.open(path, "wb"))
  f:write(data)
  f:close()
end

function M.exists(path)
  local f = io.open(path, "rb")
  if f then f:close() end
  return f ~= nil
end

-- True when the host runs on Windows (its shell is cmd.exe).
M.windows = package.config:sub(1, 1) == "\\"

-- Presses Ctrl-C for the host and returns once it has reacted (set its
-- cancel event, or ended when quit is true): on Windows with console_ctrl
-- (arg[1]), elsewhere with SIGINT. The shell io.popen starts is a child of
-- the host, so $PPID is the host.
function M.ctrl_c(quit)
  if not M.windows then
    assert(io.popen("kill -INT $PPID")):close()
    return
  end
  -- A path of wine's Z: drive, which is the Unix root.
  local program = '"' .. arg[1]:gsub("^/", "Z:/"):gsub("/", "\\") .. '" '
  assert(io.popen(program .. "press")):close()
  assert(io.popen(program .. (quit and "ended" or "canceled"))):close()
end

-- Names in the current directory (the test's own work directory).
function M.listing()
  local names = {}
  local p = assert(io.popen(M.windows and "dir /b /a" or "ls -A"))
  for name in p:lines() do names[#names + 1] = name end
  p:close()
  return names
end

function M.no_leftovers(what)
  for _, name in ipairs(M.listing()) do
    if name:find(".tmp-", 1, true) then
      error(what .. ": temporary file left behind: " .. name, 2)
    end
  end
end

-- Every pixel byte of two bitmaps of one geometry.
function M.same_pixels(a, b, what)
  M.eq(a:Width(), b:Width(), what .. " width")
  M.eq(a:Height(), b:Height(), what .. " height")
  for y = 0, a:Height() - 1 do
    if a:GetRow(y) ~= b:GetRow(y) then
      error(what .. ": row " .. y .. " differs", 2)
    end
  end
end

-- The largest difference of a pixel byte between two bitmaps, and the mean.
function M.difference(a, b)
  local largest, sum, count = 0, 0, 0
  for y = 0, a:Height() - 1 do
    local ra, rb = a:GetRow(y), b:GetRow(y)
    for i = 1, #ra do
      local d = math.abs(ra:byte(i) - rb:byte(i))
      if d > largest then largest = d end
      sum = sum + d
      count = count + 1
    end
  end
  return largest, sum / count
end

-- The pixels of a format-3 bitmap, row by row, as "b0,b1,b2" strings.
function M.pixel_strings(b)
  M.eq(b:Format(), 3, "format")
  local all = {}
  for y = 0, b:Height() - 1 do
    for x = 0, b:Width() - 1 do
      local b0, b1, b2 = b:GetPixel(x, y)
      all[#all + 1] = string.format("%d,%d,%d", b0, b1, b2)
    end
  end
  return all
end

function M.clamp(v)
  if v < 0 then return 0 elseif v > 255 then return 255 end
  return v
end

return M
