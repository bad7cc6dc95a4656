-- Bad files and bad targets give clear Lua errors, with the script's
-- position and the file's name, and leave no file behind.
local t = require("hosttest")
local png = t.read_file(arg[1])
local photo = LoadBitmap(arg[1])

local function load(name) return function() return LoadBitmap(name) end end
local function save(name, ...)
  local extra = { ... }
  return function() SaveBitmap(photo, name, unpack(extra)) end
end

local missing = "LoadBitmap: cannot open 'missing.png': No such file or directory"
if jit then
  -- LuaJIT keeps no frame of the caller of a tail call, so there is no
  -- position to name after `return LoadBitmap(...)`; a plain call has one.
  print("LuaJIT: the error of a tail-called LoadBitmap has no script position; checked on a plain call")
  local message = t.fails(load("missing.png"), missing)
  t.eq(message:find("image_errors.lua:", 1, true), nil, "a position after a tail call")
  t.fails(function() local b = LoadBitmap("missing.png") return b end, "image_errors.lua:", missing)
else
  t.fails(load("missing.png"), "image_errors.lua:", missing)
end

t.write_file("truncated.png", png:sub(1, math.floor(#png / 2)))
t.fails(load("truncated.png"), "LoadBitmap: 'truncated.png': damaged or truncated PNG file")
t.write_file("header_only.png", png:sub(1, 20))
t.fails(load("header_only.png"), "LoadBitmap: 'header_only.png': not a valid PNG file")

-- One flipped byte in the image data breaks its checksum.
local at = math.floor(#png / 3)
t.write_file("corrupt.png", png:sub(1, at - 1) .. string.char((png:byte(at) + 1) % 256) .. png:sub(at + 1))
t.fails(load("corrupt.png"), "LoadBitmap: 'corrupt.png':", "PNG file")
-- A wrong checksum of the last image data chunk (before IEND, the file's
-- last 12 bytes), found only after the rows, refuses the file too.
local crc = #png - 15
t.write_file("bad_idat_crc.png", png:sub(1, crc - 1) .. string.char((png:byte(crc) + 1) % 256) .. png:sub(crc + 1))
t.fails(load("bad_idat_crc.png"), "LoadBitmap: 'bad_idat_crc.png': damaged PNG file (invalid chunk checksum)")

SaveBitmap(photo, "good.jpg")
local jpg = t.read_file("good.jpg")
t.write_file("truncated.jpg", jpg:sub(1, math.floor(#jpg / 2)))
t.fails(load("truncated.jpg"), "LoadBitmap: 'truncated.jpg': damaged or truncated JPEG file")
t.write_file("corrupt.jpg", jpg:sub(1, 3) .. string.rep("\0", 200) .. jpg:sub(204))
t.fails(load("corrupt.jpg"), "LoadBitmap: 'corrupt.jpg':", "JPEG file")
-- Stray bytes between the header's segments (as some editors leave, before
-- the quantisation tables here) cost no pixels: the file is read, with a
-- notice; stray bytes inside the image data are damage.
local tables = jpg:find("\255\219", 1, true)
t.write_file("stray.jpg", jpg:sub(1, tables - 1) .. "\0\0\0\0\0" .. jpg:sub(tables))
t.same_pixels(LoadBitmap("stray.jpg"), LoadBitmap("good.jpg"), "a JPEG file with stray header bytes")

t.write_file("text.png", "just some text, not an image\n")
t.fails(load("text.png"), "LoadBitmap: 'text.png' is not a PNG, JPEG")
t.write_file("empty.jpg", "")
t.fails(load("empty.jpg"), "LoadBitmap: 'empty.jpg' is empty")
-- Windows cannot open a directory as a file at all; elsewhere it is no
-- regular file.
if t.windows then
  os.execute("if not exist a_directory.png mkdir a_directory.png")
  t.fails(load("a_directory.png"), "LoadBitmap: cannot open 'a_directory.png'")
else
  os.execute("mkdir -p a_directory.png")
  t.fails(load("a_directory.png"), "LoadBitmap: cannot open 'a_directory.png': not a regular file")
end
t.fails(function() LoadBitmap() end, "bad argument #1 to 'LoadBitmap'")

t.fails(save("out.gif"), "SaveBitmap: unknown image type of 'out.gif' (use .png, .jpg")
t.fails(save("no_extension"), "unknown image type")
t.fails(save("no_such_dir/out.png"), "SaveBitmap: cannot write 'no_such_dir/out.png': No such file or directory")
-- A directory in the target's place: the finished file cannot be renamed onto it.
t.fails(save("a_directory.png"), "SaveBitmap: cannot write 'a_directory.png'")
t.fails(save("q.jpg", 0), "bad argument #3 to 'SaveBitmap' (quality must be from 1 to 100)")
t.fails(save("q.jpg", 101), "quality must be from 1 to 100")
t.fails(function() SaveBitmap(NewBitmap(4, 4, 9), "argb.png") end,
  "SaveBitmap: cannot save a bitmap of format 9 as 'argb.png'")
t.fails(function() SaveBitmap("photo", "x.png") end, "bad argument #1 to 'SaveBitmap'")
-- A NUL inside a path would cut it short; the path is refused whole.
t.write_file("copy.png", png)
-- (Plain calls: LuaJIT names no function in the error of a tail call.)
t.fails(function() local b = LoadBitmap("copy.png\0junk") return b end,
  "bad argument #1 to 'LoadBitmap' (the path holds a NUL byte)")
t.fails(function() SaveBitmap(NewBitmap(4, 4, 3), "cut.png\0.jpg") end,
  "bad argument #2 to 'SaveBitmap' (the path holds a NUL byte)")
t.fails(function() SaveBitmap(NewBitmap(70000, 1, 3), "wide.jpg") end,
  "SaveBitmap: cannot write 'wide.jpg': JPEG files hold 1 to 65500 pixels a side")

for _, name in ipairs({ "out.gif", "no_extension", "q.jpg", "argb.png", "wide.jpg", "cut.png" }) do
  t.eq(t.exists(name), false, name .. " was not written")
end
t.no_leftovers("image errors")
print("image errors ok")
