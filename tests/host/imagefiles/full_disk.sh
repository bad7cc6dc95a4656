#!/bin/bash
# SaveBitmap on a full file system names the reason and leaves nothing
# behind. Needs root to mount a small tmpfs; skipped (status 77) otherwise.
#   full_disk.sh HOST
set -u
host=$1
[ "$(id -u)" = 0 ] || { echo "skipped: needs root to mount a tmpfs"; exit 77; }
disk=$(mktemp -d "${TMPDIR:-/tmp}/host-full-disk.XXXXXX")
mount -t tmpfs -o size=64k tmpfs "$disk" 2>/dev/null ||
    { rmdir "$disk"; echo "skipped: cannot mount a tmpfs here"; exit 77; }
trap 'umount "$disk"; rmdir "$disk"' EXIT
cat >"$disk/../$(basename "$disk").lua" <<'LUA'
local b = NewBitmap(300, 300, 3)
math.randomseed(7)
for y = 0, 299 do
  local row = {}
  for i = 1, 900 do row[i] = string.char(math.random(0, 255)) end
  b:SetRow(y, table.concat(row))
end
local failed = 0
for _, name in ipairs({ "full.png", "full.jpg", "full.tif" }) do
  local ok, message = pcall(SaveBitmap, b, arg[1] .. "/" .. name)
  print(name, message)
  if not ok and message:find("No space left on device", 1, true) then failed = failed + 1 end
end
os.exit(failed == 3 and 0 or 1)
LUA
script="$disk/../$(basename "$disk").lua"
"$host" --no-default-plugin "$script" "$disk"
status=$?
rm -f "$script"
left=$(ls -A "$disk")
[ -z "$left" ] || { echo "left behind: $left"; exit 1; }
exit $status
