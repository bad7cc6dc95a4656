# Helpers of the decoder scripts (progressive_jpeg.sh, tiff_large_strips.sh,
# tiff_rgba_rows.sh), sourced once host (and, for the memory checks, peak
# and small) are set: failures counted in $status, a work folder removed at
# exit, and the host resaving or loading a file there.
status=0
fail() { echo "FAIL: $*"; status=1; }

# start_work NAME: a fresh work folder, entered, with resave.lua and load.lua.
start_work() {
    dir=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
    trap 'rm -rf "$dir"' EXIT
    cd "$dir" || exit 1
    echo 'SaveBitmap(LoadBitmap(arg[1]), arg[2])' >resave.lua
    echo 'print(pcall(LoadBitmap, arg[1]))' >load.lua
}

# noisy_photo SEED SIZE WIDTHxHEIGHT OUT: a plasma picture of SIZE enlarged
# to WIDTHxHEIGHT with a fine grain like a camera's.
noisy_photo() {
    convert -seed "$1" -size "$2" plasma:fractal -resize "$3!" -attenuate 0.3 +noise Gaussian \
        -depth 8 "$4"
}

# resave FILE OUT: the host loads FILE and saves it as OUT.
resave() { "$host" --no-default-plugin --quiet resave.lua "$1" "$2"; }

# peak_kb FILE: the host's peak resident memory while loading FILE.
peak_kb() { "$peak" "$host" --no-default-plugin --quiet load.lua "$1" | sed -n 's/^peak-rss-kb //p'; }

# peak_limit WIDTH HEIGHT: 1.2 x the bitmap of that size + 8 MB over the
# peak of loading the small file; empty when that peak is unknown.
peak_limit() {
    local base
    base=$(peak_kb "$small")
    [ -n "$base" ] && echo $((base + $1 * $2 * 3 / 1024 * 12 / 10 + 8 * 1024))
}

# check_peak FILE LIMIT: loading FILE stays within LIMIT KB.
check_peak() {
    local kb
    kb=$(peak_kb "$1")
    if [ -n "$kb" ] && [ -n "$2" ] && [ "$kb" -le "$2" ]; then
        echo "ok: $1: $kb KB, within $2 KB"
    else
        fail "$1: ${kb:-?} KB, more than ${2:-?} KB"
    fi
}

# refused_when_broken FILE BYTES WHAT: FILE with BYTES written over its
# first strip (ImageMagick writes it right after the 8-byte header) is
# refused as damaged.
refused_when_broken() {
    cp "$1" broken.tif
    printf "$2" | dd of=broken.tif bs=1 seek=8 conv=notrunc status=none
    if resave broken.tif broken.png 2>broken.err; then
        fail "$3 loaded"
    elif grep -q "damaged or truncated TIFF file" broken.err; then
        echo "ok: $3 refused"
    else
        fail "$3: $(cat broken.err)"
    fi
}
