#!/bin/bash
# Where the host looks for its codec modules, and what it says when one is
# missing or cannot be used. The build's host and libraries are copied into
# a folder of their own (LD_LIBRARY_PATH makes the host load the copied
# image files library, whose folder the modules are looked for from):
#   - with no modules, PNG files are read and written, and a JPEG XL or
#     TIFF file's load and a JPEG XL file's save fail naming the format and
#     the module's path, leaving no file, while working modules lie in the
#     current directory and in a codecs folder below it;
#   - a module that is not a library, and one of another build, are
#     refused with the reason;
#   - the modules copied beside the library are found there;
#   - --version loads none of them.
#   codec_modules.sh HOST LIB_DIR MODULE_DIR OTHER_BUILD_MODULE SEEDS
set -u
host=$1 lib_dir=$2 module_dir=$3 other_build=$4 seeds=$5
work=$(mktemp -d "${TMPDIR:-/tmp}/host-codec-modules.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

mkdir -p "$work/tree/bin" "$work/tree/lib" "$work/cwd/vudavarezur/codecs" "$work/cwd/lib/vudavarezur/codecs"
cp "$host" "$work/tree/bin/"
cp -P "$lib_dir"/*.so* "$work/tree/lib/"
codecs=$work/tree/lib/vudavarezur/codecs
cp "$module_dir"/vudav-codec-*.so "$work/cwd/"
cp "$module_dir"/vudav-codec-*.so "$work/cwd/vudavarezur/codecs/"
cp "$module_dir"/vudav-codec-*.so "$work/cwd/lib/vudavarezur/codecs/"
cat >"$work/cwd/run.lua" <<'LUA'
local function try(fn, ...)
  local ok, message = pcall(fn, ...)
  print(ok and "ok" or message)
end
try(function() SaveBitmap(LoadBitmap(arg[1]), "out.png") end)
try(function() print(LoadBitmap(arg[2]):Width()) end)
try(function() print(LoadBitmap(arg[3]):Width()) end)
try(function() SaveBitmap(NewBitmap(3, 2, 3), "out.jxl") end)
LUA
run() {
    (cd "$work/cwd" && rm -f out.* && LD_LIBRARY_PATH=$work/tree/lib "$work/tree/bin/vudavarezur" \
        --no-default-plugin run.lua "$seeds/png-gray-alpha" "$seeds/photo-lossy-jxl" \
        "$seeds/tiff-gray-big-endian" >"$work/stdout" 2>&1)
}
expect() { # TEXT WHAT
    grep -qF -- "$1" "$work/stdout" || fail "$2: no \"$1\" in: $(cat "$work/stdout")"
}

# No modules beside the library.
run
expect "ok" "a PNG file without modules"
expect "photo-lossy-jxl': JPEG XL files cannot be read (the codec module vudav-codec-jxl.so is missing (looked for $codecs/vudav-codec-jxl.so" \
    "a JPEG XL file without its module"
expect "tiff-gray-big-endian': TIFF files cannot be read (the codec module vudav-codec-tiff.so is missing" \
    "a TIFF file without its module"
expect "cannot write 'out.jxl': JPEG XL files cannot be written (the codec module vudav-codec-jxl.so is missing" \
    "a JPEG XL save without its module"
expect "; write PNG, JPEG or TIFF" "the formats offered without modules"
[[ -e "$work/cwd/out.jxl" ]] && fail "a JPEG XL file was left without its module"
[[ -n $(find "$work/cwd" -name '.vudavarezur-*') ]] && fail "a temporary file was left"

# A module that is not a library, and one of another build.
mkdir -p "$codecs"
head -c 4096 /dev/urandom >"$codecs/vudav-codec-jxl.so"
run
expect "JPEG XL files cannot be read (the codec module $codecs/vudav-codec-jxl.so cannot be loaded (" \
    "a module that is not a library"
cp "$other_build" "$codecs/vudav-codec-jxl.so"
run
expect "JPEG XL files cannot be read (the codec module $codecs/vudav-codec-jxl.so is of another build (other-build, this is " \
    "a module of another build"

# The modules beside the library.
cp "$module_dir"/vudav-codec-*.so "$codecs/"
run
[[ $(sed -n 2,6p "$work/stdout" | tr '\n' ' ') == "9 ok 3 ok ok " ]] ||
    fail "the modules beside the library: $(cat "$work/stdout")"

# --version maps no codec module or codec library.
loaded=$(LD_DEBUG=libs "$host" --version 2>&1 >/dev/null | grep -E 'calling init: .*(vudav-codec|libjxl|libheif|libtiff|libwebp|libraw)')
[[ -z "$loaded" ]] || fail "--version loads $loaded"

if ((failures > 0)); then
    exit 1
fi
echo "codec modules ok"
