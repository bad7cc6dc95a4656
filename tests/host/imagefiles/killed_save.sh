#!/bin/bash
# A host ended by a signal while SaveBitmap encodes a photo leaves no
# temporary file: a batch worker killed outright (SIGKILL, as the OOM
# killer sends it) by the batch that started it, and a single run by any
# signal it can catch (SIGQUIT; SIGXFSZ from a file size limit). The signal
# comes once the temporary file exists, that is, while the encoder works;
# the temporary's name tells which process writes it.
#   killed_save.sh HOST
set -u
host=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/host-killed-save.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/run"
mkdir "$work/in" "$work/out"
export XDG_RUNTIME_DIR=$work/run
convert -size 1600x1200 xc: +noise Random -depth 8 "$work/in/noise.png" || exit 1
cat >"$work/save.lua" <<'LUA'
SaveBitmap(LoadBitmap(arg[1]), arg[2]:gsub("%.png$", ".webp"), {lossless = true, effort = 6})
LUA
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The process id in the name of the first temporary file in $work/out, once
# there is one; empty after 30 s.
writer() {
    local i name
    for ((i = 0; i < 6000; ++i)); do
        for name in "$work"/out/.vudavarezur-*-*; do
            if [[ -e $name ]]; then
                name=${name##*/.vudavarezur-}
                echo "${name%-*}"
                return
            fi
        done
        sleep 0.005
    done
}

nothing_left() {
    local left
    left=$(ls -A "$work/out")
    [[ -z $left ]] || fail "$1: left in the folder: $left"
    find "$work/out" -mindepth 1 -delete
}

# A batch worker killed outright: the batch says so, and removes what it left.
"$host" -q --batch -o "$work/out" "$work/save.lua" "$work/in" >"$work/stdout" 2>"$work/stderr" &
batch=$!
pid=$(writer)
if [[ -n $pid && $(ps -o ppid= -p "$pid" | tr -d ' ') == "$batch" ]]; then
    kill -KILL "$pid"
else
    fail "no worker of the batch writing (writer '$pid')"
fi
wait "$batch"
status=$?
[[ $status -eq 1 ]] || fail "batch: exit status $status"
grep -q "ended by signal 9" "$work/stderr" || fail "batch: $(cat "$work/stderr")"
nothing_left "batch"

# A single run, killed by SIGQUIT while it saves (a job in the background
# of a shell without job control starts with SIGQUIT ignored).
env --default-signal=QUIT "$host" -q "$work/save.lua" "$work/in/noise.png" "$work/out/quit.png" >"$work/stdout" 2>"$work/stderr" &
single=$!
pid=$(writer)
[[ $pid == "$single" ]] && kill -QUIT "$pid" || fail "single run: writer '$pid', not $single"
wait "$single"
status=$?
[[ $status -eq $((128 + 3)) ]] || fail "single run, SIGQUIT: exit status $status"
nothing_left "single run, SIGQUIT"

# A single run past its file size limit (64 KB): SIGXFSZ.
(
    ulimit -f 64
    exec "$host" -q "$work/save.lua" "$work/in/noise.png" "$work/out/limit.png"
) >"$work/stdout" 2>"$work/stderr"
status=$?
[[ $status -eq $((128 + 25)) ]] || fail "single run, SIGXFSZ: exit status $status: $(cat "$work/stderr")"
nothing_left "single run, SIGXFSZ"

[[ $failures -eq 0 ]] && echo "killed save ok"
