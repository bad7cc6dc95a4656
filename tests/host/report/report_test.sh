#!/usr/bin/env bash
# End-to-end tests of --report, one case per run:
#   report_test.sh CASE WORKDIR HOST [WRAPPER...]
# Each case works in WORKDIR, made afresh, and fails with a message naming
# what went wrong. A Windows host runs under WRAPPER (the emulator).
set -euo pipefail

case_name=$1
work=$2
host=$3
shift 3
wrapper=("$@")
here=$(cd "$(dirname "$0")" && pwd)
examples=$here/../../../examples
rm -rf "$work"
mkdir -p "$work"
cd "$work"

# shellcheck source=../case_helpers.sh
source "$here/../case_helpers.sh"

# jpeg FILE...: each file starts as a JPEG file does and is not tiny.
jpeg() {
  local f
  for f in "$@"; do
    [[ $(head -c 3 "$f" | od -An -tx1 | tr -d ' \n') == ffd8ff ]] || fail "$f is no JPEG file"
    (($(stat -c %s "$f") > 300)) || fail "$f is too small"
  done
}

# The page's text of offsets as the script printed them in stdout
# ("offsets red -16, green 1, blue 14"): <i>−16</i><i>+1</i><i>+14</i>.
page_offsets() {
  local minus=$'\xe2\x88\x92'
  sed -n 's/.*offsets red \(-*[0-9]*\), green \(-*[0-9]*\), blue \(-*[0-9]*\).*/\1 \2 \3/p' "$1" |
    while read -r r g b; do
      local out="" v
      for v in $r $g $b; do
        if ((v > 0)); then out+="<i>+$v</i>"; elif ((v < 0)); then out+="<i>$minus${v#-}</i>"; else out+="<i>0</i>"; fi
      done
      echo "$out"
    done
}

# means FILE [BANDS]: the mean of each of the first BANDS (3) bands, by vips.
means() {
  local b out=""
  for ((b = 0; b < ${2:-3}; ++b)); do
    vips extract_band "$1" band.v "$b"
    out+="$(vips avg band.v) "
  done
  echo "$out"
}

# near "A1 A2 ..." "B1 B2 ..." LIMIT WHAT: each pair within LIMIT.
near() {
  python3 -c 'import sys
a, b, limit = [float(v) for v in sys.argv[1].split()], [float(v) for v in sys.argv[2].split()], float(sys.argv[3])
sys.exit(0 if len(a) == len(b) and all(abs(x - y) <= limit for x, y in zip(a, b)) else 1)' "$1" "$2" "$3" ||
    fail "$4: $1, expected $2 (within $3)"
}

# thumbnail PAGE NAME SIDE: the before or after thumbnail of the row linking NAME.
thumbnail() {
  local side=$3 found
  found=$(grep -F "$2</a>" "$1" |
    sed -n "s/.*<img loading=\"lazy\" src=\"\([^\"]*\)\"[^>]*alt=\"$side\".*/\1/p") || true
  [[ -n $found ]] || fail "$1 has no $side thumbnail in a row linking $2"
  echo "$found"
}

case $case_name in
single_run)
  run 0 --report rep/page.html "$examples/auto_color.lua" "$examples/chelsea.png" out.png
  jpeg rep/page_files/000001-before.jpg rep/page_files/000001-after.jpg
  expect_in rep/page.html "$examples/chelsea.png"
  expect_in rep/page.html '<img loading="lazy" src="page_files/000001-before.jpg" width="256" height="170"'
  expect_in rep/page.html "1 written, 0 skipped, 0 failed"
  offsets=$(page_offsets stdout)
  [[ -n $offsets ]] || fail "the script printed no offsets"
  expect_in rep/page.html "$offsets"
  # Without --report nothing of it is made.
  run 0 "$examples/auto_color.lua" "$examples/chelsea.png" out2.png
  cmp -s out.png out2.png || fail "the photo differs with --report"
  ;;

batch_offsets)
  mkdir photos
  cp "$examples/chelsea.png" photos/cat.png
  cp "$here/../data/gradient.jpg" photos/gradient.jpg
  run 0 --batch -v -o out --report out/report.html "$examples/auto_color.lua" photos
  for photo in cat.png gradient.jpg; do
    "${wrapper[@]}" "$host" "$examples/auto_color.lua" "photos/$photo" "single-$photo" \
      >single.txt 2>&1
    expect_in out/report.html "$(page_offsets single.txt)"
    cmp -s "out/$photo" "single-$photo" || fail "the batch's $photo differs with --report"
  done
  jpeg out/report_files/00000{1,2}-{before,after}.jpg
  # A second report over the same folder leaves nothing of the first.
  rm photos/gradient.jpg
  run 0 --batch -o out --report out/report.html "$examples/auto_color.lua" photos
  absent out/report_files/000002-before.jpg
  absent out/report_files/000002.txt
  # A report folder inside the photos' folder holds no photos of the batch.
  run 0 --batch -o out2 --recursive --report photos/report.html "$examples/auto_color.lua" photos
  run 0 --batch -o out2 --recursive --report photos/report.html "$examples/auto_color.lua" photos
  expect_in stderr "batch: 1 written, 0 skipped, 0 failed"
  absent out2/report_files
  ;;

messages_unchanged)
  # Recording the offsets changes none of ColorCorrection's messages.
  cat >calls.lua <<'LUA'
local photo = LoadBitmap(arg[1])
for _, offsets in ipairs({{1, "x", 3}, {1, 2}, "table", {}}) do
  print(select(2, pcall(ColorCorrection, photo, offsets)))
  print(select(2, pcall(function() return ColorCorrection(photo, offsets) end)))
end
print(pcall(ColorCorrection))
print(ColorCorrection(NewBitmap(2, 2, 5), {1, 2, 3}))
ColorCorrection(photo, {1, 2, "y"})
LUA
  run 1 calls.lua "$examples/chelsea.png"
  mv stdout plain.out && mv stderr plain.err
  run 1 --report rep.html calls.lua "$examples/chelsea.png"
  cmp plain.out stdout || fail "the script's output differs with --report"
  cmp plain.err stderr || fail "the error differs with --report"
  expect_in rep.html "the script failed"
  ;;

unwritable)
  # A report that cannot be made stops the run before any photo is touched.
  mkdir photos
  cp "$examples/chelsea.png" photos/
  touch blocked
  run 2 --batch -o out --report blocked/report.html "$examples/auto_color.lua" photos
  expect_in stderr "cannot make the report folder 'blocked/report_files'"
  absent out/chelsea.png
  run 2 --report blocked/page.html "$examples/auto_color.lua" photos/chelsea.png one.png
  absent one.png
  # A thumbnail that cannot be written (a folder holds its name) leaves the
  # photo and the page whole.
  mkdir -p rep/page_files/000001-before.jpg/keep
  run 0 --report rep/page.html "$examples/auto_color.lua" photos/chelsea.png two.png
  pngcheck -q two.png >/dev/null || fail "two.png is no whole PNG file"
  expect_in rep/page.html 'src="page_files/000001-after.jpg"'
  ! grep -qF 'src="page_files/000001-before.jpg"' rep/page.html || fail "a missing thumbnail is shown"
  ;;

os_exit)
  cat >quits.lua <<'LUA'
SaveBitmap(ColorCorrection(LoadBitmap(arg[1]), {5, 0, -5}), arg[2])
os.exit(0)
LUA
  run 0 --report rep.html quits.lua "$examples/chelsea.png" out.png
  expect_in rep.html "<i>+5</i><i>0</i><i>"$'\xe2\x88\x92'"5</i>"
  expect_in rep.html "1 written"
  # A batch worker's record is written when its script ends the program.
  mkdir photos
  cp "$examples/chelsea.png" photos/
  run 0 --batch -o out --report out/report.html quits.lua photos
  expect_in out/report.html "<i>+5</i><i>0</i><i>"$'\xe2\x88\x92'"5</i>"
  expect_in out/report.html 'src="report_files/000001-after.jpg"'
  ;;

interrupted)
  # After Ctrl-C (twice) the page is still written, with the photos that
  # did not run listed as canceled.
  mkdir photos
  for i in 1 2 3 4 5 6; do cp "$examples/chelsea.png" "photos/p$i.png"; done
  cat >slow.lua <<'LUA'
local photo = LoadBitmap(arg[1])
local start = os.clock()
while os.clock() - start < 0.4 do end
SaveBitmap(ColorCorrection(photo, {1, 2, 3}), arg[2])
LUA
  status=0
  "$host" --batch -j 2 -o out --report out/report.html slow.lua photos >stdout 2>stderr </dev/null &
  pid=$!
  for ((i = 0; i < 200; ++i)); do
    [[ -e out/p1.png || -e out/p2.png ]] && break
    sleep 0.05
  done
  kill -INT $pid
  sleep 0.3
  kill -INT $pid 2>/dev/null || true
  wait $pid || status=$?
  [[ $status == 130 ]] || fail "exit status $status, expected 130"
  tail -n 1 out/report.html | grep -qF "</html>" || fail "the page is not whole"
  expect_in out/report.html '<h2 id="canceled">Canceled ('
  expect_in out/report.html "not started"
  ;;

mixed_folder)
  # A photographer's folder: the thumbnails show each photo as a viewer
  # does (upright, in sRGB, with its alpha), checked against vips; what was
  # lost is said on the page and under the photo's line; a resumed batch
  # ends with every row.
  sh "$here/mixed_fixtures.sh" photos "$examples/chelsea.png"
  run 0 --batch -j 2 -o out --report out/report.html "$examples/auto_color.lua" photos
  page=out/report.html
  # Upright: vips's autorot of the stored photo, shrunk alike.
  thumb=out/$(thumbnail $page photos/portrait.jpg before)
  [[ $(vipsheader -f width "$thumb")x$(vipsheader -f height "$thumb") == 170x256 ]] ||
    fail "the portrait's thumbnail is $(vipsheader "$thumb")"
  vips autorot photos/portrait.jpg upright.v
  vips thumbnail_image upright.v upright.png 256 --height 256 --no-rotate
  rmse=$(compare -metric RMSE "$thumb" upright.png null: 2>&1 | sed 's/.*(\(.*\))/\1/') || true
  python3 -c "import sys; sys.exit(0 if float('$rmse') < 0.03 else 1)" ||
    fail "the portrait's thumbnail differs from vips's autorot: RMSE $rmse"
  expect_in $page "300×451, "
  # sRGB through the photo's profile, before and after: the means of vips's
  # icc_transform; the stored values are 12 levels off in red.
  for side in before:photos/adobe.jpg after:out/adobe.jpg; do
    vips icc_transform "${side#*:}" srgb.v srgb --intent relative
    thumb=out/$(thumbnail $page photos/adobe.jpg "${side%%:*}")
    near "$(means "$thumb")" "$(means srgb.v)" 1.5 "the means of ${side%%:*}'s thumbnail"
  done
  vips icc_transform photos/adobe.jpg srgb.v srgb --intent relative
  python3 -c 'import sys; sys.exit(0 if float(sys.argv[2]) - float(sys.argv[1]) > 8 else 1)' \
    "$(means photos/adobe.jpg | cut -d' ' -f1)" "$(means srgb.v | cut -d' ' -f1)" ||
    fail "the Adobe RGB photo's stored red is too near its sRGB red to test the conversion"
  # Alpha kept: the thumbnail's alpha has the mean of the photo's own.
  for side in before after; do
    thumb=out/$(thumbnail $page photos/cutout.webp $side)
    [[ $thumb == *.png && $(vipsheader -f bands "$thumb") == 4 ]] ||
      fail "the cut-out's $side thumbnail has no alpha: $thumb"
    near "$(means "$thumb" 4 | cut -d' ' -f4)" "$(means photos/cutout.webp 4 | cut -d' ' -f4)" 2 \
      "the alpha of the cut-out's $side thumbnail"
  done
  expect_in $page 'background: repeating-conic-gradient('
  # The 16-bit scan's loss: in its row, and under its line, once.
  grep -F "photos/scan16.png</a>" $page | grep -qF '<span class="notice">16-bit samples reduced to 8-bit</span>' ||
    fail "the scan's row lacks its notice"
  [[ $(grep -c 'data-n=' $page) == 1 ]] || fail "rows with notices: $(grep -c 'data-n=' $page)"
  grep -A1 -F "written: photos/scan16.png -> out/scan16.png" stderr |
    grep -qxF "  notices: 16-bit samples reduced to 8-bit" || fail "the scan's notice is not under its line"
  [[ $(grep -c "notices:" stderr) == 1 ]] || fail "notices said for photos that lost nothing"
  expect_in $page "<dt>Input<dd><code>photos</code><dt>Output<dd><code>out</code>"
  # The large view shows the files browsers show, and a preview of the TIFF.
  grep -F "photos/adobe.jpg</a>" $page | grep -qF 'data-f="ba"' || fail "the JPEG's row does not show its files"
  grep -F "photos/print.tif</a>" $page | grep -qF 'data-f="BA"' || fail "the TIFF's row has no previews"
  for side in before after; do
    thumb=$(thumbnail $page photos/print.tif $side)
    [[ $(vipsheader "out/${thumb%.jpg}-view.jpg") == *" 451x300 uchar, 3 bands"* ]] ||
      fail "the TIFF's $side preview: $(vipsheader "out/${thumb%.jpg}-view.jpg" 2>&1)"
  done
  [[ $(find out/report_files -name '*-view.*' | wc -l) == 2 ]] || fail "previews of files browsers show"
  # On a terminal (script(1) gives one) the progress line counts them.
  script -qec "'$host' --batch -j 1 -o tty '$examples/auto_color.lua' photos" /dev/null \
    >tty.txt </dev/null || true
  tr '\r' '\n' <tty.txt >tty_lines
  expect_in tty_lines "batch: 5 of 5 photos, "
  expect_in tty_lines ", 1 with notices (-v shows them)"
  ! grep -qF "notices:" tty_lines || fail "a terminal shows a notices line"
  # Resumed after two photos were lost: one page with all four rows.
  rm out/portrait.jpg out/scan16.png
  run 0 --batch --skip-existing -j 2 -o out --report out/report.html "$examples/auto_color.lua" photos
  [[ $(grep -c '<tr data-i=' $page) == 5 ]] || fail "the resumed page has $(grep -c '<tr data-i=' $page) rows"
  expect_in $page "<h2>Written (2, and 3 by an earlier run)</h2>"
  ! grep -qF '<h2 id="skipped">' $page || fail "photos done earlier are listed as skipped"
  for photo in adobe.jpg cutout.webp portrait.jpg print.tif scan16.png; do
    for side in before after; do
      thumb=$(thumbnail $page photos/$photo $side)
      [[ -s out/$thumb ]] || fail "the resumed page's $side thumbnail of $photo is missing: '$thumb'"
    done
  done
  grep -F "photos/scan16.png</a>" $page | grep -qF '16-bit samples reduced' ||
    fail "the resumed page lost the scan's notice"
  grep -F "photos/adobe.jpg</a>" $page | grep -qF 'written by an earlier run' ||
    fail "the row of a photo done earlier does not say so"
  grep -F "photos/print.tif</a>" $page | grep -qF 'data-f="BA"' || fail "the resumed page lost the TIFF's previews"
  ;;

*)
  fail "unknown case $case_name"
  ;;
esac
echo "report $case_name ok"
