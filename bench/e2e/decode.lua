-- Decodes the image file arg[1] and nothing else: the host's side of the
-- photo formats' decoding jobs.
local bitmap = LoadBitmap(arg[1])
assert(bitmap:Width() > 0)
