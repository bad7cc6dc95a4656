#!/usr/bin/env bash
# End-to-end tests of vudavarezur --batch, one case per run:
#   batch_test.sh CASE WORKDIR HOST [WRAPPER...]
# Each case works in WORKDIR, made afresh, and fails
# with a message naming what went wrong. Photo outputs are PNG files checked
# with pngcheck.
set -euo pipefail

case_name=$1
work=$2
host=$3
shift 3
wrapper=("$@")
# A Windows host, run by the emulator, writes paths with backslashes; the
# checks compare them with forward ones.
windows=false
[[ $# -gt 0 ]] && windows=true
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"
cd "$work"
# The hosts' named events go to a private folder of this test, so that what
# they leave behind can be seen.
if ! $windows; then
  export XDG_RUNTIME_DIR=$work/runtime
  mkdir -m 700 "$XDG_RUNTIME_DIR"
fi
auto_color=$here/../../../examples/auto_color.lua

normalize_slashes=$windows
# shellcheck source=../case_helpers.sh
source "$here/../case_helpers.sh"

# The text of a file that show_args.lua wrote, with forward slashes.
shown() { tr '\\' / <"$1" | tr -d '\r'; }

expect_not_in() { ! grep -qF -- "$2" "$1" || fail "$1 has '$2'"; }
exists() { [[ -e $1 ]] || fail "$1 is missing"; }

# valid_png FILE...: every file is a whole PNG file.
valid_png() {
  local f
  for f in "$@"; do
    pngcheck -q "$f" >/dev/null || fail "$f is no whole PNG file"
  done
}

no_events() {
  local left
  left=$(ls -A "$XDG_RUNTIME_DIR")
  [[ -z $left ]] || fail "named events left: $left"
}

no_temporaries() {
  local left
  left=$(find "$@" -name '.vudavarezur-*' 2>/dev/null)
  [[ -z $left ]] || fail "temporary files left: $left"
}

# photos FOLDER COUNT [WIDTH HEIGHT]: PNG photos FOLDER/photo01.png ...
photos() {
  mkdir -p "$1"
  "${wrapper[@]}" "$host" --no-default-plugin "$here/make_photos.lua" "$1" "$2" \
    "${3:-64}" "${4:-48}" png >/dev/null
}

# interrupt COUNT FILE... -- ARGS...: runs the host with ARGS and, once every
# FILE exists, sends it COUNT SIGINTs 0.3 s apart; sets status to its exit
# status.
interrupt() {
  local count=$1 files=() i
  shift
  while [[ $1 != -- ]]; do
    files+=("$1")
    shift
  done
  shift
  status=0
  "$host" "$@" >stdout 2>stderr </dev/null &
  local pid=$!
  for ((i = 0; i < 200; ++i)); do
    local all=true f
    for f in "${files[@]}"; do [[ -e $f ]] || all=false; done
    $all && break
    sleep 0.05
  done
  for ((i = 0; i < count; ++i)); do
    sleep 0.3
    kill -"${signal_name:-INT}" $pid 2>/dev/null || true
  done
  wait $pid || status=$?
}

case $case_name in
creates_outdir)
  photos in 2
  run 0 --batch -o out/new/deeper "$auto_color" in
  valid_png out/new/deeper/photo01.png out/new/deeper/photo02.png
  expect_in stderr "batch: 2 written, 0 skipped, 0 failed"
  ;;

arguments)
  # The script sees the arg of a single run; folders keep their structure.
  mkdir -p in/a/b
  touch in/top.png in/a/b/deep.jpg
  run 0 --batch -o out --recursive --no-default-plugin "$here/show_args.lua" in
  printf 'script=%s\ninput=in/a/b/deep.jpg\noutput=out/a/b/deep.jpg\n' "$here/show_args.lua" \
    | cmp - <(shown out/a/b/deep.jpg) || fail "arguments of the nested photo"
  shown out/top.png | grep -qF "output=out/top.png" || fail "arguments of the top photo"
  ;;

recursive)
  mkdir -p in/x/y in/z
  touch in/one.png in/two.JPEG in/notes.txt in/x/three.tif in/x/y/four.jpg in/z/five.png \
    in/six.webp in/x/seven.DNG
  run 0 --batch -o out --no-default-plugin "$here/show_args.lua" in
  [[ $(cd out && find . -type f | sort | tr '\n' ' ') == "./one.png ./six.webp ./two.JPEG " ]] ||
    fail "without --recursive: $(cd out && find . -type f)"
  rm -rf out
  run 0 --batch -o out --recursive --ext png --no-default-plugin "$here/show_args.lua" in
  [[ $(cd out && find . -type f | sort | tr '\n' ' ') == \
     "./one.png ./six.png ./two.png ./x/seven.png ./x/three.png ./x/y/four.png ./z/five.png " ]] ||
    fail "with --recursive: $(cd out && find . -type f)"
  # An output folder inside the input tree is never read as photos.
  run 0 --batch -o in/out --recursive --no-default-plugin "$here/show_args.lua" in
  run 0 --batch -o in/out --recursive --no-default-plugin "$here/show_args.lua" in
  absent in/out/out
  expect_in stderr "batch: 7 written, 0 skipped, 0 failed"
  ;;

in_place)
  photos in 2
  cp in/photo01.png original.png
  run 2 --batch -o in "$auto_color" in
  expect_in stderr "would replace the photo itself; give --in-place"
  cmp -s in/photo01.png original.png || fail "the photo changed"
  [[ $(ls in) == $'photo01.png\nphoto02.png' ]] || fail "files were written: $(ls in)"
  # A symbolic link to the photo is the photo too (Windows programs under
  # the emulator see the link as a plain file).
  if ! $windows; then
    mkdir out && ln -s ../in/photo01.png out/photo01.png
    run 2 --batch -o out "$auto_color" in/photo01.png
    expect_in stderr "would replace the photo itself"
  fi
  # --in-place without -o: every photo is replaced by its output.
  run 0 --batch --in-place "$auto_color" in
  valid_png in/photo01.png in/photo02.png
  ! cmp -s in/photo01.png original.png || fail "the photo was not corrected in place"
  no_temporaries in
  ;;

skip_existing)
  photos in 3
  run 0 --batch -o out "$auto_color" in
  echo "not a photo" >out/photo02.png
  rm out/photo03.png
  touch -d '2000-01-01' out/photo01.png
  run 0 --batch -o out --skip-existing "$auto_color" in
  expect_in stderr "batch: 1 written, 2 skipped, 0 failed"
  expect_in stderr "skipped: in/photo02.png (out/photo02.png exists)"
  expect_in out/photo02.png "not a photo"
  [[ $(stat -c %Y out/photo01.png) == 946684800 ]] || fail "a skipped output was rewritten"
  valid_png out/photo03.png
  # Without the option existing outputs are replaced.
  run 0 --batch -o out "$auto_color" in
  expect_in stderr "batch: 3 written, 0 skipped, 0 failed"
  valid_png out/photo02.png
  ;;

corrupt_photo)
  photos in 4
  head -c 300 in/photo02.png >in/broken.png
  rm in/photo02.png
  run 1 --batch -j 2 -o out "$auto_color" in
  expect_in stderr "failed: in/broken.png: "
  expect_in stderr "LoadBitmap: 'in/broken.png': damaged or truncated PNG file"
  expect_in stderr "batch: 3 written, 0 skipped, 1 failed"
  valid_png out/photo01.png out/photo03.png out/photo04.png
  absent out/broken.png
  no_temporaries out
  ;;

collisions)
  photos a 1
  photos b 1
  run 2 --batch -o out "$auto_color" a b
  expect_in stderr "'a/photo01.png' and 'b/photo01.png' would both be written to 'out/photo01.png'"
  absent out
  # Another photo's output must not replace a photo either.
  cp a/photo01.png a/photo01.jpg
  run 2 --batch -o a --ext jpg --in-place "$auto_color" a/photo01.png a/photo01.jpg
  expect_in stderr "would replace the photo 'a/photo01.jpg'"
  run 2 --batch -o out "$auto_color" a/photo01.png a
  expect_in stderr "is given twice"
  ;;

progress_lines)
  # Elsewhere than on a terminal: one line per photo and the summary.
  photos in 2
  run 0 --batch -j 1 -o out "$auto_color" in
  [[ $(head -n 3 stderr) == "batch: 2 photos, 1 at a time
written: in/photo01.png -> out/photo01.png
written: in/photo02.png -> out/photo02.png" ]] || fail "the report"
  # The summary with the time taken and the rate, as the page gives them.
  [[ $(tail -n +4 stderr) =~ ^"batch: 2 written, 0 skipped, 0 failed; "[0-9]+\.[0-9]" s, "[0-9]+\.[0-9]" photos/s"$ ]] ||
    fail "the summary"
  [[ ! -s stdout ]] || fail "standard output is not empty"
  # By default as many at a time as the process has cores (taskset), and
  # never more than there are photos.
  photos in 3
  if ! $windows; then
    taskset -c 0,1 "$host" --batch -o out "$auto_color" in >stdout 2>stderr </dev/null ||
      fail "the batch on two cores"
    expect_in stderr "batch: 3 photos, 2 at a time"
  fi
  run 0 --batch -j 8 -o out "$auto_color" in
  expect_in stderr "batch: 3 photos, 3 at a time"
  ;;

left_out)
  # Hidden files (the "._" files macOS leaves, hidden folders) are skipped
  # and counted; --exclude leaves out names and paths; a hidden file given
  # by name is taken.
  photos in/sub 2
  photos in/.thumbnails 1
  cp in/sub/photo01.png in/._photo01.png
  cp in/sub/photo01.png in/sub/._photo02.png
  cp in/sub/photo01.png in/keep.png
  cp in/sub/photo01.png in/draft-1.PNG
  run 0 --batch -o out --recursive --exclude 'draft-*' --exclude 'sub/photo02.*' "$auto_color" in
  [[ $(cd out && find . -type f | sort | tr '\n' ' ') == "./keep.png ./sub/photo01.png " ]] ||
    fail "outputs: $(cd out && find . -type f)"
  expect_in stderr "batch: 2 written, 0 skipped, 0 failed, 2 hidden files skipped, 2 excluded; "
  run 0 --batch -o named "$auto_color" in/._photo01.png
  valid_png named/._photo01.png
  # A folder's name excludes what it holds.
  run 0 --batch -o bysub --recursive --exclude sub "$auto_color" in
  [[ $(cd bysub && find . -type f | sort | tr '\n' ' ') == "./draft-1.PNG ./keep.png " ]] ||
    fail "--exclude of a folder: $(cd bysub && find . -type f)"
  run 2 --exclude '*.png' "$auto_color" in/keep.png out.png
  expect_in stderr "need --batch"
  ;;

hints)
  # Nothing to do is an error, with the hint that --recursive takes the
  # photos of the subfolders.
  photos in/day1 2
  photos in/day2 1
  run 2 --batch -o out "$auto_color" in
  expect_in stderr "vudavarezur: no photos in the INPUT folders; 3 photos are in their subfolders, which --recursive takes"
  absent out/day1
  # A host option written after SCRIPT is said to go elsewhere.
  run 0 "$auto_color" in/day1/photo01.png one.png --report one.html
  expect_in stderr "vudavarezur: warning: '--report' after SCRIPT goes to the script; the host's own options go before SCRIPT"
  absent one.html
  run 2 --batch -o out "$auto_color" in/day2 -j 2
  expect_in stderr "warning: '-j' after SCRIPT is read as an INPUT"
  # An empty file is said to be empty, the failure names the photo and then
  # the script's line.
  : >in/day2/empty.png
  cp "$auto_color" auto_color.lua
  run 1 --batch -o out auto_color.lua in/day2
  expect_in stderr "failed: in/day2/empty.png: LoadBitmap: 'in/day2/empty.png' is empty (auto_color.lua:"
  ;;

camera_raw)
  # A photo whose own type cannot be written (camera RAW) becomes a TIFF
  # file, beside the camera's JPEG; --ext still decides for every photo.
  mkdir in
  cp "$BATCH_FIXTURES/camera.dng" in/DSC_0002.DNG
  photos in 1
  run 0 --batch -o out "$auto_color" in
  [[ $(cd out && find . -type f | sort | tr '\n' ' ') == "./DSC_0002.tif ./photo01.png " ]] ||
    fail "outputs: $(cd out && find . -type f)"
  [[ $(identify -format '%m %w %h' out/DSC_0002.tif) == "TIFF $(identify -format '%w %h' "$BATCH_FIXTURES/camera.dng.ppm")" ]] ||
    fail "the RAW photo's output: $(identify out/DSC_0002.tif)"
  expect_in stderr "written: in/DSC_0002.DNG -> out/DSC_0002.tif"
  run 0 --batch -o png --ext png "$auto_color" in/DSC_0002.DNG
  valid_png png/DSC_0002.png
  # A failure line shows the error that failed the run, never a notice.
  printf 'local b = LoadBitmap(arg[1])\nerror("no luck")\n' >fails.lua
  run 1 --batch -o failed fails.lua in/DSC_0002.DNG
  expect_in stderr "failed: in/DSC_0002.DNG: no luck (fails.lua:2)"
  ;;

core_share)
  # The workers side by side share the cores for their codecs' threads:
  # cores / N each, at least 1, N no more than the photos, within a cap the
  # batch was given itself.
  mkdir in
  touch in/a.png in/b.png in/c.png in/d.png
  # The cores this process may use; wine's programs inherit its affinity
  # mask, which NUMBER_OF_PROCESSORS does not follow.
  cores=$(env -u OMP_NUM_THREADS -u OMP_THREAD_LIMIT nproc)
  # share CORES N [ARGS...]: each of the 4 photos' runs was given CORES / N.
  share() {
    local expected=$(($1 / $2 > 0 ? $1 / $2 : 1)) f
    shift 2
    rm -rf out
    run 0 --batch -o out --no-default-plugin "$@" "$here/show_cores.lua" in
    for f in out/a.png out/b.png out/c.png out/d.png; do
      [[ $(tr -d '\r' <"$f") == "$expected" ]] ||
        fail "$*: $f says $(cat "$f"), expected $expected of $cores cores"
    done
  }
  share "$cores" 1 -j 1
  share "$cores" 2 -j 2
  share "$cores" 4 -j 256
  share "$cores" $((cores < 4 ? cores : 4))
  if ((cores >= 3)); then
    VUDAVAREZUR_CORES=3 share 3 1 -j 1
    VUDAVAREZUR_CORES=3 share 3 2 -j 2
    VUDAVAREZUR_CORES=3 share 3 3
  fi
  ;;

ctrl_c)
  # Ctrl-C once or twice at random points of a batch, many times over:
  # status 130, only whole outputs, no temporary file, no cancel event left.
  photos in 12 1000 700
  rounds=${BATCH_CTRL_C_ROUNDS:-8}
  for ((round = 1; round <= rounds; ++round)); do
    rm -rf out
    "$host" --batch -j 3 -o out "$auto_color" in >stdout 2>stderr </dev/null &
    pid=$!
    # The random point is counted from the batch's first line, printed once
    # its signal handlers are in place; before them Ctrl-C simply kills it.
    for ((wait = 0; wait < 200; ++wait)); do
      grep -q "^batch: 12 photos" stderr && break
      sleep 0.05
    done
    sleep "0.$((RANDOM % 6))$((RANDOM % 10))"
    kill -INT $pid 2>/dev/null || true
    twice=$((round % 2))
    if ((twice)); then
      sleep "0.0$((RANDOM % 10))"
      kill -INT $pid 2>/dev/null || true
    fi
    status=0
    wait $pid || status=$?
    if [[ $status == 0 ]]; then
      expect_in stderr "batch: 12 written"
    else
      [[ $status == 130 ]] || fail "round $round: exit status $status"
      expect_in stderr "vudavarezur: canceling; press Ctrl-C again to quit"
    fi
    no_temporaries out
    if [[ -d out ]]; then
      for f in out/*; do [[ -e $f ]] && valid_png "$f"; done
    fi
    no_events
  done
  ;;

terminate)
  # SIGTERM ends the batch at once, as a second Ctrl-C does.
  mkdir in
  touch in/a.png in/b.png
  signal_name=TERM interrupt 1 out/a.png.started out/b.png.started -- \
    --batch -j 2 -o out --no-default-plugin "$here/hang_writing.lua" in
  [[ $status == 143 ]] || fail "exit status $status"
  expect_in stderr "vudavarezur: interrupted"
  no_temporaries out
  no_events
  ;;

terminal_progress)
  # On a terminal (script(1) gives one): one progress line for the batch,
  # redrawn, no line per photo; failures and the summary as lines.
  photos in 3
  head -c 300 in/photo03.png >in/photo03.png.part && mv in/photo03.png.part in/photo03.png
  script -qec "'$host' --batch -j 1 -o out '$auto_color' in" /dev/null >stdout </dev/null || true
  tr '\r' '\n' <stdout >lines
  expect_in lines "batch: 1 of 3 photos, "
  expect_in lines " photos/s, "
  expect_in lines " left"
  expect_in lines "batch: 3 of 3 photos"
  expect_in lines "failed: in/photo03.png: "
  expect_in lines "batch: 2 written, 0 skipped, 1 failed"
  expect_not_in lines "written: "
  ;;

cancel_events)
  # The first interrupt cancels the running workers through their cancel
  # events, and hands out no more photos.
  mkdir in
  touch in/a.png in/b.png in/c.png
  interrupt 1 out/a.png.started out/b.png.started -- \
    --batch -j 2 -o out "$here/cancel_loop.lua" in
  [[ $status == 130 ]] || fail "exit status $status"
  expect_in stderr "vudavarezur: canceling; press Ctrl-C again to quit"
  expect_in stderr "canceled: in/a.png"
  expect_in stderr "batch: 0 written, 0 skipped, 0 failed, 3 canceled"
  absent out/c.png.started
  no_events
  ;;

second_interrupt)
  # A second interrupt ends workers that are writing at once, and takes
  # their temporary files with them.
  mkdir in
  touch in/a.png in/b.png
  interrupt 2 out/a.png.started out/b.png.started -- \
    --batch -j 2 -o out --no-default-plugin "$here/hang_writing.lua" in
  [[ $status == 130 ]] || fail "exit status $status"
  expect_in stderr "vudavarezur: interrupted"
  expect_in stderr "batch: 0 written, 0 skipped, 0 failed, 2 canceled"
  no_temporaries out
  absent out/a.png
  no_events
  ;;

parallel_recipe)
  # The README's GNU parallel recipe over two "machines": each is a folder
  # reached through a stand-in for ssh, where the shared photos and outputs
  # are mounted (symbolic links), as network storage would be.
  photos shared/photos/day1 3
  photos shared/photos/day2 3
  head -c 300 shared/photos/day2/photo01.png >shared/photos/day2/broken.png
  mkdir -p shared/out
  for machine in alpha beta; do
    mkdir -p machines/$machine
    ln -s ../../shared/photos machines/$machine/photos
    ln -s ../../shared/out machines/$machine/out
  done
  cat >fake-ssh <<FAKE
#!/usr/bin/env bash
# ssh HOST -- COMMAND...: COMMAND run by a shell in the machine's folder.
machine=\$1
shift
[[ \$1 == -- ]] && shift
echo "\$machine" >>"$work/machines.log"
cd "$work/machines/\$machine" && exec bash -c "\$*"
FAKE
  chmod +x fake-ssh
  # GNU parallel quotes remote commands for $SHELL; unset (as under a bare
  # CI runner) it runs nothing and still exits 0.
  recipe() {
    (cd shared && find photos -name '*.png' | sort) |
      SHELL=/bin/bash parallel --will-cite --ssh "$work/fake-ssh" --sshlogin 1/alpha,1/beta \
        "$host" --batch -j 1 --skip-existing -o out/{//} "$auto_color" {} >stdout 2>stderr
  }
  status=0
  recipe || status=$?
  [[ $status == 1 ]] || fail "parallel's exit status $status, expected 1 (one photo failed)"
  expect_in stderr "failed: photos/day2/broken.png: "
  for f in day1/photo01 day1/photo02 day1/photo03 day2/photo02 day2/photo03; do
    valid_png shared/out/photos/$f.png
  done
  absent shared/out/photos/day2/broken.png
  [[ $(sort -u machines.log | tr '\n' ' ') == "alpha beta " ]] ||
    fail "the jobs did not go to both machines: $(sort machines.log | uniq -c)"
  # Once the photo is mended a rerun writes only it.
  cp shared/photos/day1/photo01.png shared/photos/day2/broken.png
  touch -d '2000-01-01' shared/out/photos/day1/*.png
  recipe || fail "the rerun failed"
  valid_png shared/out/photos/day2/broken.png
  [[ $(grep -c '^written: ' stderr) == 1 && $(grep -c '^skipped: ' stderr) == 6 ]] ||
    fail "the rerun did more than the failed photo"
  [[ $(stat -c %Y shared/out/photos/day1/photo01.png) == 946684800 ]] ||
    fail "the rerun rewrote a photo"
  ;;

reused_workers)
  # A worker runs photo after photo, each in a fresh Lua state with the
  # plug-in registered anew, the C locale back and the C random numbers
  # unseeded, as in a fresh process; a photo that ends the worker (os.exit)
  # or fails gets it replaced, as do 32 photos.
  mkdir in
  touch in/p1.png in/p2.png in/p3_exit.png in/p4.png in/p5_fail.png in/p6.png
  run 1 --batch -j 1 -o out "$here/show_worker.lua" in
  expect_in stderr "failed: in/p5_fail.png: failed on purpose ("
  expect_in stderr "show_worker.lua:"
  expect_in stderr "batch: 5 written, 0 skipped, 1 failed"
  pid() { tr -d '\r' <"out/$1.png" | sed 's/^pid=\([^ ]*\) .*/\1/'; }
  first=$(tr -d '\r' <out/p1.png | cut -d' ' -f2-)
  [[ $first =~ ^"seen=nil locale=C plugin=function random="[0-9]+$ ]] ||
    fail "the first photo's run: $first"
  for f in p2 p3_exit p4 p5_fail p6; do
    [[ $(tr -d '\r' <"out/$f.png" | cut -d' ' -f2-) == "$first" ]] ||
      fail "$f inherited from an earlier photo: $(cat "out/$f.png"), the first: $first"
  done
  if ! $windows; then
    [[ $(pid p1) == "$(pid p2)" && $(pid p2) == "$(pid p3_exit)" ]] ||
      fail "the first photos did not share a worker: $(cat out/p1.png out/p2.png out/p3_exit.png)"
    [[ $(pid p4) != "$(pid p3_exit)" && $(pid p4) == "$(pid p5_fail)" ]] ||
      fail "os.exit did not replace the worker: $(cat out/p3_exit.png out/p4.png out/p5_fail.png)"
    [[ $(pid p6) != "$(pid p5_fail)" ]] || fail "the failed photo's worker was kept"
    rm -rf in out
    mkdir in
    for ((i = 10; i < 44; ++i)); do touch "in/p$i.png"; done
    run 0 --batch -j 1 -o out "$here/show_worker.lua" in
    [[ $(for ((i = 10; i < 44; ++i)); do pid "p$i"; done | uniq -c | awk '{print $1}' | tr '\n' ' ') == "32 2 " ]] ||
      fail "workers were not replaced after 32 photos: $(for f in out/*; do pid "$(basename "$f" .png)"; done | uniq -c)"
    # A run that changes the working folder (LuaJIT's FFI can) has its
    # worker replaced: the next photo's relative paths still hold.
    if "$host" --version | grep -q LuaJIT; then
      rm -rf in out
      mkdir in
      touch in/p1.png in/p2_chdir.png in/p3.png in/p4.png
      run 0 --batch -j 1 -o out "$here/show_worker.lua" in
      [[ $(pid p1) == "$(pid p2_chdir)" && $(pid p3) != "$(pid p2_chdir)" &&
         $(pid p3) == "$(pid p4)" ]] ||
        fail "the worker that changed folder was kept: $(cat out/*)"
    fi
    no_events
  fi
  ;;

killed_worker)
  # A worker killed outright fails only its photo; a new worker takes the
  # next.
  mkdir in
  touch in/a.png in/b_hang.png in/c.png
  "$host" --batch -j 1 -o out "$here/show_worker.lua" in >stdout 2>stderr </dev/null &
  batch=$!
  for ((i = 0; i < 200; ++i)); do
    [[ -s out/b_hang.png.started ]] && break
    sleep 0.05
  done
  kill -KILL "$(cat out/b_hang.png.started)" || fail "no worker to kill"
  status=0
  wait $batch || status=$?
  [[ $status == 1 ]] || fail "exit status $status"
  expect_in stderr "failed: in/b_hang.png: ended by signal 9"
  expect_in stderr "batch: 2 written, 0 skipped, 1 failed"
  [[ $(tr -d '\r' <out/a.png) != "$(tr -d '\r' <out/c.png)" ]] || fail "the killed worker ran the next photo"
  no_events
  ;;

*)
  fail "unknown case $case_name"
  ;;
esac
echo "batch $case_name ok"
