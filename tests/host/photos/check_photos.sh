#!/usr/bin/env bash
# Checks what the host keeps of photo files, with exiftool and ImageMagick
# as the independent readers.
#   check_photos.sh HOST FIXTURES EXAMPLES CASE
# FIXTURES holds the files of make_fixtures.sh; the current directory is the
# test's own. Each CASE prints what it compared and fails on the first
# difference.
set -euo pipefail
host=$1 fx=$2 examples=$3 case=$4
here=$(cd "$(dirname "$0")" && pwd)
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Runs a script through the host; its standard error goes to NAME.err.
run() {
  local name=$1
  shift
  "$host" "$@" >"$name.out" 2>"$name.err" || { cat "$name.err" >&2; fail "host run $name"; }
}

# exiftool's listing of every tag with its group, sorted, without the
# file system's tags and exiftool's own version.
listing() {
  exiftool -a -G1 -s "$1" | grep -v -e '^\[System\]' -e '^\[ExifTool\]' | sort
}

# Tags the new file may differ in: what an encoder writes anew.
encoder_tags='BitsPerSample|StripOffsets|StripByteCounts|RowsPerStrip|FillOrder|Compression|PlanarConfiguration|Predictor|BitDepth|BackgroundColor'

# The listings of IN and OUT differ in nothing but encoder_tags.
same_listing() {
  local diffs
  diffs=$(diff <(listing "$1") <(listing "$2") | grep '^[<>]' | grep -Ev "\] +($encoder_tags) +:" || true)
  if [[ -n "$diffs" ]]; then
    fail "$2 differs from $1 in:"$'\n'"$diffs"
  else
    echo "ok: $2 lists the tags of $1"
  fi
}

# The metadata tags (EXIF, GPS, XMP, IPTC, ICC) of IN all come out in OUT;
# lines matching the extended regular expression LEFT_OUT are not compared.
metadata() {
  listing "$1" | grep -E '^\[(IFD0|ExifIFD|GPS|InteropIFD|XMP-[a-z]+|IPTC|ICC_Profile|ICC-header)\]' |
    grep -Ev "\] +(ImageWidth|ImageHeight|PhotometricInterpretation|SamplesPerPixel|ExtraSamples|PageNumber|$encoder_tags) +:" |
    grep -Ev "${2:-^$}"
}

same_metadata() {
  local missing
  missing=$(comm -23 <(metadata "$1" "${3:-}") <(metadata "$2"))
  if [[ -n "$missing" ]]; then
    fail "$2 lacks these tags of $1:"$'\n'"$missing"
  else
    echo "ok: $2 holds the metadata of $1 ($(metadata "$1" "${3:-}" | wc -l) tags)"
  fi
}

same_icc() {
  if cmp -s <(exiftool -b -ICC_Profile "$1") "$fx/p3.icc"; then
    echo "ok: $1 holds the ICC profile byte for byte"
  else
    fail "$1 lacks the ICC profile"
  fi
}

# The pixels as a viewer shows them: turned by the orientation, 8-bit RGB.
shown() {
  convert "$1" -auto-orient -depth 8 "${2:-rgb}:-" | md5sum
}

same_shown() {
  if [[ "$(shown "$1")" == "$(shown "$2")" ]]; then
    echo "ok: $2 shows the pixels of $1"
  else
    fail "$2 does not show the pixels of $1"
  fi
}

# Width x height as shown.
shown_size() {
  convert "$1" -auto-orient -format '%wx%h' info:
}

same_alpha() {
  if cmp -s <(convert "$1" -alpha extract -depth 8 gray:-) <(convert "$2" -alpha extract -depth 8 gray:-); then
    echo "ok: $2 keeps the alpha of $1"
  else
    fail "$2 does not keep the alpha of $1"
  fi
}

# 16-bit alpha comes out as its high byte.
same_high_alpha() {
  if cmp -s <(convert "$1" -alpha extract -depth 16 -endian MSB gray:- | od -An -v -tx1 -w2 | cut -c2-3) \
    <(convert "$2" -alpha extract -depth 8 gray:- | od -An -v -tx1 -w1 | cut -c2-3); then
    echo "ok: $2 keeps the high byte of the 16-bit alpha of $1"
  else
    fail "$2 does not keep the 16-bit alpha of $1"
  fi
}

stderr_has() {
  if grep -q -- "$2" "$1"; then
    echo "ok: $1 says '$2'"
  else
    fail "$1 does not say '$2':"$'\n'"$(cat "$1")"
  fi
}

equal() {
  if [[ "$1" == "$2" ]]; then
    echo "ok: $3 is $1"
  else
    fail "$3 is '$1', not '$2'"
  fi
}

resave=$(mktemp --suffix=.lua -p .)
cat >"$resave" <<'LUA'
-- resave IN OUT [OPTIONS]: the pixels of IN saved as OUT, like IN; OPTIONS is
-- a Lua table constructor of SaveBitmap's options.
local photo = LoadBitmap(arg[1])
local options = loadstring("return " .. (arg[3] or "{}"))()
if options.like == nil and not options.bare then options.like = photo end
options.bare = nil
SaveBitmap(photo, arg[2], options)
LUA

case "$case" in
round_trips)
  # The example's whole job on the three kinds of photo.
  run phone "$examples/auto_color.lua" "$fx/phone.jpg" phone.jpg
  same_listing "$fx/phone.jpg" phone.jpg
  same_icc phone.jpg
  equal "$(identify -format '%[jpeg:sampling-factor] %Q' phone.jpg)" "1x1,1x1,1x1 95" "the JPEG's chroma and quality"
  equal "$(shown_size phone.jpg)" "$(shown_size "$fx/phone.jpg")" "the size shown"
  run alpha16 "$examples/auto_color.lua" "$fx/alpha16.png" alpha16.png
  same_listing "$fx/alpha16.png" alpha16.png
  same_icc alpha16.png
  stderr_has alpha16.err "'$fx/alpha16.png': 16-bit samples reduced to 8-bit"
  same_high_alpha "$fx/alpha16.png" alpha16.png
  run orient8 "$examples/auto_color.lua" "$fx/orient8.tif" orient8.tif
  same_listing "$fx/orient8.tif" orient8.tif
  same_icc orient8.tif
  equal "$(shown_size orient8.tif)" "48x64" "the TIFF's size shown"
  ;;
photo_formats)
  # A phone's HEIC, an AVIF, a WebP, a JPEG XL file and a camera's DNG (see
  # make_fixtures.sh), each corrected by the example into JPEG and TIFF: every
  # tag comes out, and the file shows the way an independent reader shows
  # the original (vips: libheif applies HEIF's own transforms, libjxl the
  # code stream's orientation, autorot the WebP's EXIF one; dcraw_emu turns
  # the DNG), to within the correction's offsets. Files whose pixels come
  # upright carry orientation 1. Not compared: the DNG's layout and sensor
  # tags and its ICC profile (it describes the preview; the developed
  # pixels are sRGB), which the developed image does not take.
  sensor_tags='\] +(SubfileType|CFARepeatPatternDim|CFAPattern2|DNGVersion|DNGBackwardVersion|UniqueCameraModel|BlackLevel|WhiteLevel|ColorMatrix1|AsShotNeutral|CalibrationIlluminant1) +:|^\[ICC'
  while read -r in orientation left_out; do
    case $in in
    *.dng) dcraw_emu -w -Z - "$fx/$in" >reference.ppm ;;
    *.webp) vips autorot "$fx/$in" reference.ppm ;;
    *) vips copy "$fx/$in" reference.ppm 2>/dev/null ;;
    esac
    for ext in jpg tif; do
      out="${in%.*}_${in##*.}.$ext"
      run "$out" "$examples/auto_color.lua" "$fx/$in" "$out"
      same_metadata "$fx/$in" "$out" "\] +Orientation +:${left_out:+|$sensor_tags}"
      if [[ -n $left_out ]]; then
        equal "$(exiftool -b -ICC_Profile "$out" | wc -c)" "0" "the ICC profile bytes of $out"
        equal "$(exiftool -s3 -DNGVersion -CFAPattern2 "$out")" "" "the sensor tags of $out"
      elif cmp -s <(exiftool -b -ICC_Profile "$fx/$in") "$fx/p3.icc"; then
        same_icc "$out"
      fi
      equal "$(exiftool -n -Orientation -s3 "$out")" "$orientation" "the orientation of $out"
      equal "$(shown_size "$out")" "$(identify -format '%wx%h' reference.ppm)" "the size shown of $out"
      # compare exits 1 when the pictures differ at all; only a number
      # counts, never the text of an error.
      ncc=$(convert "$out" -auto-orient -depth 8 ppm:- | compare -metric NCC - reference.ppm null: 2>&1 || true)
      if [[ $ncc =~ ^[0-9]+(\.[0-9]+)?(e[-+]?[0-9]+)?$ ]] && awk -v n="$ncc" 'BEGIN { exit !(n >= 0.95) }'; then
        echo "ok: $out shows the picture of $in (correlation $ncc)"
      else
        fail "$out does not show the picture of $in the same way round (correlation $ncc)"
      fi
    done
  done <<'CASES'
phone.heic 1
phone.avif 1
phone.webp 6
phone.jxl 1
camera.dng 1 sensor
CASES
  ;;
cross_formats)
  for pair in phone.jpg:png phone.jpg:tif alpha16.png:jpg alpha16.png:tif orient8.tif:jpg orient8.tif:png; do
    in=${pair%%:*} ext=${pair##*:}
    out="${in%.*}_${in##*.}.$ext"
    run "$out" -q "$resave" "$fx/$in" "$out"
    same_metadata "$fx/$in" "$out"
    same_icc "$out"
    equal "$(exiftool -n -Orientation -s3 "$out")" "$(exiftool -n -Orientation -s3 "$fx/$in")" "the orientation of $out"
    # ImageMagick turns JPEG and TIFF files by their orientation, not PNG files.
    if [[ $ext != png ]]; then
      equal "$(shown_size "$out")" "$(shown_size "$fx/$in")" "the size shown of $out"
    fi
  done
  # Round the formats and back: JPEG, PNG, TIFF, JPEG.
  run chain_png -q "$resave" "$fx/phone.jpg" chain.png
  run chain_tif -q "$resave" chain.png chain.tif
  run chain_jpg -q "$resave" chain.tif chain.jpg
  same_metadata "$fx/phone.jpg" chain.jpg
  same_icc chain.jpg
  equal "$(shown_size chain.jpg)" "$(shown_size "$fx/phone.jpg")" "the size shown of chain.jpg"
  # ImageMagick's PNG of the phone photo: the phone photo's metadata.
  run im_phone "$resave" "$fx/im_phone.png" im_phone.jpg
  same_metadata "$fx/phone.jpg" im_phone.jpg
  same_icc im_phone.jpg
  # Lossless to lossless: the pixels too.

  if [[ "$(convert "$fx/orient8.tif" -depth 8 rgb:- | md5sum)" == "$(convert orient8_tif.png -depth 8 rgb:- | md5sum)" ]]; then
    echo "ok: orient8_tif.png stores the pixels of orient8.tif"
  else
    fail "orient8_tif.png does not store the pixels of orient8.tif"
  fi
  same_high_alpha "$fx/alpha16.png" alpha16_png.tif
  # strip: none of it.
  for ext in jpg png tif; do
    run "strip_$ext" "$resave" "$fx/phone.jpg" "strip.$ext" "{strip = true}"
    equal "$(metadata "strip.$ext" | grep -v -E '^\[IFD0\] +(ResolutionUnit|XResolution|YResolution) ' || true)" "" "the metadata of strip.$ext"
  done
  ;;
orientation)
  cat >orient.lua <<'LUA'
SaveBitmap(LoadBitmap(arg[1], {orient = true}), arg[2], {strip = true})
SaveBitmap(LoadBitmap(arg[1]), arg[3], {like = LoadBitmap(arg[1])})
SaveBitmap(LoadBitmap(arg[1], {orient = true}), arg[4])
LUA
  for o in 1 2 3 4 5 6 7 8; do
    for ext in tif jpg; do
      in="$fx/orient$o.$ext"
      run "o$o$ext" orient.lua "$in" "upright$o$ext.png" "kept$o.$ext" "turned$o.$ext"
      # Turned by the host: the pixels ImageMagick shows, and no orientation left.
      same_shown "$in" "upright$o$ext.png"
      equal "$(exiftool -n -Orientation -s3 "upright$o$ext.png")" "" "the orientation of upright$o$ext.png"
      # Kept: stored pixels and tag together.
      equal "$(exiftool -n -Orientation -s3 "kept$o.$ext")" "$o" "the orientation of kept$o.$ext"
      # Turned and saved with its metadata: orientation 1.
      equal "$(exiftool -n -Orientation -s3 "turned$o.$ext")" "1" "the orientation of turned$o.$ext"
      if [[ $ext == tif ]]; then
        same_shown "$in" "kept$o.$ext"
        same_shown "$in" "turned$o.$ext"
      fi
      equal "$(shown_size "turned$o.$ext")" "$(shown_size "$in")" "the size shown of turned$o.$ext"
      equal "$(shown_size "kept$o.$ext")" "$(shown_size "$in")" "the size shown of kept$o.$ext"
    done
  done
  ;;
alpha)
  for ext in png tif; do
    run "alpha8_$ext" "$resave" "$fx/alpha8.png" "alpha8.$ext"
    same_alpha "$fx/alpha8.png" "alpha8.$ext"
    # Colour too, also under the transparent pixels.
    if cmp -s <(convert "$fx/alpha8.png" -alpha off -depth 8 rgb:-) <(convert "alpha8.$ext" -alpha off -depth 8 rgb:-); then
      echo "ok: alpha8.$ext keeps the colour of every pixel"
    else
      fail "alpha8.$ext changed colours"
    fi
    run "alpha8_tif_$ext" "$resave" "$fx/alpha8.tif" "alpha8_tif.$ext"
    same_alpha "$fx/alpha8.tif" "alpha8_tif.$ext"
  done
  # Interlaced RGBA, stored pass by pass: the same pixels and alpha.
  run alpha8_adam7 "$resave" "$fx/alpha8_adam7.png" alpha8_adam7.png
  same_alpha "$fx/alpha8.png" alpha8_adam7.png
  if cmp -s <(convert "$fx/alpha8.png" -alpha off -depth 8 rgb:-) <(convert alpha8_adam7.png -alpha off -depth 8 rgb:-); then
    echo "ok: the interlaced alpha8 PNG keeps the colour of every pixel"
  else
    fail "the interlaced alpha8 PNG changed colours"
  fi
  # Premultiplied colours come out straight: a row of half transparent
  # pixels keeps its colours (to rounding), not halved ones.
  run associated "$resave" "$fx/alpha8_associated.tif" associated.png
  same_alpha "$fx/alpha8.png" associated.png
  convert associated.png -crop 64x1+0+20 -alpha off row_associated.png
  convert "$fx/alpha8.png" -crop 64x1+0+20 -alpha off row_straight.png
  equal "$(compare -metric AE -fuzz 2% row_associated.png row_straight.png null: 2>&1)" "0" \
    "the number of half transparent pixels whose colour changed"
  # 16-bit ones are divided in full: ImageMagick's straight colours, to one level.
  run associated16 "$resave" "$fx/alpha16_faint_associated.tif" associated16.png
  convert associated16.png -alpha off associated16_rgb.png
  convert "$fx/alpha16_faint_associated.tif" -alpha off -depth 8 associated16_im.png
  equal "$(compare -metric AE -fuzz 0.5% associated16_rgb.png associated16_im.png null: 2>&1)" "0" \
    "the number of faint 16-bit premultiplied pixels whose colour changed"
  # Premultiplied alpha in separate planes (gray, then RGB): the alpha and
  # the straight colours (to rounding) of libtiff's own RGBA reader.
  for in in gray_alpha_planar alpha8_planar; do
    equal "$(tiffinfo "$fx/$in.tif" | grep -cE 'separate image planes|assoc-alpha|PackBits')" "3" \
      "the lines of tiffinfo on $in.tif that say separate planes, premultiplied alpha and PackBits"
    tiff2rgba "$fx/$in.tif" "${in}_reference.tif"
    run "$in" "$resave" "$fx/$in.tif" "$in.png"
    same_alpha "${in}_reference.tif" "$in.png"
    convert "$in.png" -alpha off "${in}_colour.png"
    convert "${in}_reference.tif" -alpha off "${in}_reference_colour.png"
    equal "$(compare -metric AE -fuzz 1% "${in}_colour.png" "${in}_reference_colour.png" null: 2>&1)" "0" \
      "the number of pixels of $in.png whose colour differs from libtiff's"
    equal "$(cat "$in.err")" "" "the notices on $in.tif"
  done
  run alpha8_jpg "$resave" "$fx/alpha8.png" alpha8.jpg
  stderr_has alpha8_jpg.err "alpha dropped (JPEG files hold none)"
  # The example that keeps transparent pixels out of the estimate.
  run opaque "$examples/auto_color_opaque.lua" "$fx/alpha8.png" opaque.png
  same_alpha "$fx/alpha8.png" opaque.png
  # Saved like a photo of another size: no alpha, the EXIF size is the new one.
  cat >smaller.lua <<'LUA'
local photo = LoadBitmap(arg[1])
SaveBitmap(NewBitmap(20, 10, 3), arg[2], {like = photo})
LUA
  run smaller smaller.lua "$fx/phone.jpg" smaller.jpg
  rm -f sized.jpg
  exiftool -q -ExifImageWidth=64 -ExifImageHeight=48 -o sized.jpg "$fx/phone.jpg"
  run smaller_sized smaller.lua sized.jpg smaller_sized.jpg
  equal "$(exiftool -s3 -ExifIFD:ExifImageWidth -ExifIFD:ExifImageHeight smaller_sized.jpg | tr '\n' ' ')" "20 10 " "the EXIF size of a smaller picture"
  run smaller_alpha smaller.lua "$fx/alpha8.png" smaller.png
  stderr_has smaller_alpha.err "alpha dropped (the bitmap's size differs from the file it is saved like)"
  # The chunks of chunks.png: oFFs and the safe-to-copy one kept.
  run chunks "$examples/auto_color.lua" "$fx/chunks.png" chunks.png
  equal "$(exiftool -s3 -PNG:ImageOffset chunks.png)" "12, 34 (pixels)" "the image offset of chunks.png"
  if grep -q "safe to copy" chunks.png && ! grep -q "not safe to copy" chunks.png; then
    echo "ok: chunks.png keeps the safe-to-copy chunk only"
  else
    fail "chunks.png does not keep exactly the safe-to-copy chunk"
  fi
  # A corrected bitmap saved without like: no alpha, and the loss is said.
  run alpha8_unlike "$here/unlike.lua" "$fx/alpha8.png" alpha8_unlike.png
  equal "$(exiftool -s3 -ColorType alpha8_unlike.png)" "RGB" "the colour type without like"
  stderr_has alpha8_unlike.err "alpha8.png': alpha not written to any file"
  ;;
notices)
  run gray16 "$resave" "$fx/gray16.png" gray16.png
  stderr_has gray16.err "16-bit samples reduced to 8-bit"
  equal "$(grep -c 'reduced' gray16.err)" "1" "the number of notices for one file"
  run quiet -q "$resave" "$fx/gray16.png" gray16_quiet.png
  equal "$(cat quiet.err)" "" "the standard error with --quiet"
  # An MPF segment (as cameras and phones write for their second images)
  # after the start of the phone photo.
  perl -0777 -pe 's/^\xFF\xD8/\xFF\xD8\xFF\xE2\x00\x0AMPF\x00MM\x00\x2A/' "$fx/phone.jpg" >mpf.jpg
  run mpf "$resave" mpf.jpg mpf_out.jpg
  stderr_has mpf.err "mpf.jpg': the images stored after the main one (previews, depth or gain maps) not kept"
  run pages "$resave" "$fx/pages.tif" pages_out.tif
  stderr_has pages.err "pages.tif': images after the first not read"
  run quality_png "$resave" "$fx/alpha8.png" quality.png "{quality = 80}"
  stderr_has quality_png.err "'quality.png': quality and subsampling not used (they are JPEG settings)"
  run compression_jpg "$resave" "$fx/alpha8.png" compression.jpg "{compression = 9}"
  stderr_has compression_jpg.err "'compression.jpg': compression not used (it is a PNG and TIFF setting)"
  run comment_png "$resave" "$fx/phone.jpg" phone.png
  stderr_has comment_png.err "JPEG comments and application segments dropped (PNG files have no place for them)"
  run text_jpg "$resave" "$fx/alpha8.png" text.jpg
  stderr_has text_jpg.err "PNG chunks gAMA, cHRM, bKGD, tEXt, tIME dropped (JPEG files have no place for them)"
  ;;
jpeg_settings)
  while IFS='|' read -r options expected; do
    run jpeg "$resave" "$fx/alpha8.png" settings.jpg "$options"
    equal "$(identify -format '%[jpeg:sampling-factor] %Q' settings.jpg)" "$expected" "JPEG saved with $options"
  done <<'CASES'
{}|1x1,1x1,1x1 90
{quality = 89}|2x2,1x1,1x1 89
{quality = 75, subsampling = "4:2:2"}|2x1,1x1,1x1 75
{quality = 100, subsampling = "4:2:0"}|2x2,1x1,1x1 100
CASES
  convert "$fx/alpha8.png" -alpha off -sampling-factor 2x1 -quality 83 q83.jpg
  run like_q83 "$resave" q83.jpg like_q83.jpg
  equal "$(identify -format '%[jpeg:sampling-factor] %Q' like_q83.jpg)" "2x1,1x1,1x1 83" "a JPEG saved like a 4:2:2 JPEG of quality 83"
  convert "$fx/alpha8.png" -alpha off -interlace JPEG -quality 88 progressive.jpg
  run like_progressive "$resave" progressive.jpg like_progressive.jpg
  equal "$(identify -format '%[interlace] %Q' like_progressive.jpg)" "JPEG 88" "a JPEG saved like a progressive JPEG"
  run positional "$here/positional.lua" "$fx/alpha8.png" positional.jpg
  equal "$(identify -format '%Q' positional.jpg)" "70" "the quality given as a number"
  ;;
gray)
  for in in gray.png palette_gray.png; do
    run "$in" "$resave" "$fx/$in" "g_$in"
    equal "$(exiftool -s3 -ColorType "g_$in")" "Grayscale" "the colour type of g_$in"
    same_shown "$fx/$in" "g_$in"
  done
  run gray_jpg "$resave" "$fx/gray.png" gray.jpg
  equal "$(identify -format '%[colorspace]' gray.jpg)" "Gray" "the colour space of a JPEG saved like a gray PNG"
  # A colour correction of a gray photo is no longer gray: written as RGB.
  run tinted "$here/unlike.lua" "$fx/palette_gray.png" tinted.png
  run tinted_like "$resave" tinted.png tinted_like.png "{like = LoadBitmap('$fx/palette_gray.png')}"
  equal "$(exiftool -s3 -ColorType tinted_like.png)" "RGB" "the colour type of a tinted gray photo"
  stderr_has tinted_like.err "written in colour: the pixels of the gray or palette file it is saved like are no longer all gray"
  ;;
malformed)
  # A TIFF file whose EXIF and GPS pointers lead back to its first
  # directory: every output's metadata reads without a warning, its EXIF
  # directory holds none of the image's layout, the first directory's tags
  # come out, and the loss is said.
  exts="png jpg tif"
  if [[ -f $fx/phone.heic ]]; then exts+=" webp heic avif jxl"; fi
  layout='\] +(ImageWidth|ImageHeight|BitsPerSample|Compression|PhotometricInterpretation|StripOffsets|SamplesPerPixel|RowsPerStrip|StripByteCounts|PlanarConfiguration) +:'
  for ext in $exts; do
    run "loop_$ext" "$resave" "$fx/loop.tif" "loop.$ext"
    equal "$(exiftool -a -s3 -warning "loop.$ext")" "" "exiftool's warnings on loop.$ext"
    equal "$(exiftool -a -G1 -s -ExifIFD:all "loop.$ext" | grep -cE "$layout" || true)" "0" \
      "the number of layout tags in the EXIF directory of loop.$ext"
    equal "$(exiftool -s3 -Make -Artist "loop.$ext" | tr '\n' ' ')" "Fixture A. Photographer " "the camera and artist of loop.$ext"
    stderr_has "loop_$ext.err" "loop.tif': the EXIF directory dropped (its pointer leads back to a directory already read)"
    stderr_has "loop_$ext.err" "loop.tif': the GPS directory dropped (its pointer leads back to a directory already read)"
  done
  # A Photoshop resource block whose size runs past its segment's end: the
  # blocks before it (the IPTC records) come out, the bad one does not.
  equal "$(exiftool -s3 -warning "$fx/bad_resource.jpg")" "Bad Photoshop resource data size 2147483632" \
    "exiftool's warning on bad_resource.jpg"
  for ext in jpg png tif; do
    run "resource_$ext" "$resave" "$fx/bad_resource.jpg" "resource.$ext"
    equal "$(exiftool -a -s3 -warning "resource.$ext")" "" "exiftool's warnings on resource.$ext"
    equal "$(exiftool -s3 -IPTC:Keywords -IPTC:City "resource.$ext" | tr '\n' ' ')" "street, evening Paris " \
      "the IPTC records of resource.$ext"
    stderr_has "resource_$ext.err" "bad_resource.jpg': Photoshop resources from byte 72 of 100 dropped (a malformed resource block)"
  done
  ;;
*)
  echo "unknown case $case" >&2
  exit 2
  ;;
esac
rm -f "$resave"
if ((failures > 0)); then
  echo "$failures failure(s)" >&2
  exit 1
fi
