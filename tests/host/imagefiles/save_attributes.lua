-- SaveBitmap replaces a file as it is: its mode (and, as root, its owner
-- and group) stay, a symbolic link is followed to the file it names, a
-- name near the length limit works, and nothing but the target is left.
local t = require("hosttest")
local function sh(command)
  local p = assert(io.popen(command))
  local out = p:read("*a")
  p:close()
  return (out:gsub("%s+$", ""))
end
local function attributes(path) return sh("stat -c '%a %u %g %F' " .. path) end

local b = NewBitmap(6, 4, 3)
b:Fill(1, 2, 3)
sh("rm -rf saved && mkdir saved")

-- The mode of a private file.
t.write_file("saved/private.png", "old")
sh("chmod 600 saved/private.png")
SaveBitmap(b, "saved/private.png")
t.eq(attributes("saved/private.png"), "600 " .. sh("id -u") .. " " .. sh("id -g") .. " regular file",
  "private file")
t.eq(LoadBitmap("saved/private.png"):Width(), 6, "private file rewritten")
sh("chmod 640 saved/private.png")
SaveBitmap(b, "saved/private.png")
t.eq(attributes("saved/private.png"):sub(1, 3), "640", "group-readable file")

-- A new file gets the default mode.
SaveBitmap(b, "saved/new.png")
t.eq(attributes("saved/new.png"):sub(1, 3), sh("printf '%o' $((0666 & ~$(umask)))"),
  "new file mode")

-- A symbolic link stays a link; the file it names is replaced.
t.write_file("saved/real.jpg", "old")
sh("chmod 604 saved/real.jpg && ln -s real.jpg saved/link.jpg && ln -s link.jpg saved/link2.jpg")
SaveBitmap(b, "saved/link2.jpg")
t.eq(attributes("saved/link2.jpg"):match("symbolic link") ~= nil, true, "link kept")
t.eq(attributes("saved/link.jpg"):match("symbolic link") ~= nil, true, "inner link kept")
t.eq(attributes("saved/real.jpg"), "604 " .. sh("id -u") .. " " .. sh("id -g") .. " regular file",
  "linked file")
t.eq(LoadBitmap("saved/real.jpg"):Height(), 4, "linked file rewritten")

-- A name of 250 bytes: the temporary's name does not grow with it.
local long = "saved/" .. string.rep("n", 246) .. ".png"
SaveBitmap(b, long)
t.eq(LoadBitmap(long):Width(), 6, "long name")

-- A FIFO or directory as target is refused, not replaced.
sh("mkfifo saved/fifo.png && mkdir saved/dir.png")
t.fails(function() SaveBitmap(b, "saved/fifo.png") end, "cannot write 'saved/fifo.png': not a regular file")
t.fails(function() SaveBitmap(b, "saved/dir.png") end, "cannot write 'saved/dir.png': not a regular file")
t.eq(attributes("saved/fifo.png"):match("fifo") ~= nil, true, "fifo kept")

-- As root, another user's file keeps its owner and group.
if sh("id -u") == "0" then
  t.write_file("saved/theirs.tif", "old")
  sh("chown 65534:65534 saved/theirs.tif && chmod 640 saved/theirs.tif")
  SaveBitmap(b, "saved/theirs.tif")
  t.eq(attributes("saved/theirs.tif"), "640 65534 65534 regular file", "owner and group kept")
else
  print("not root: the owner case is left out")
end

t.eq(sh("ls -A saved | grep -c vudavarezur || true"), "0", "no temporary left")
print("save attributes ok")
