#!/bin/bash
# Ends the host at random points while it saves a file over and over:
# SIGTERM once, and SIGINT twice, RUNS times each. Afterwards the target
# must be the old file or the whole new one, and neither a temporary file
# nor an event may be left behind.
#   kill_loop.sh HOST SAVE_LOOP_SCRIPT [RUNS]
set -u
host=$1
script=$2
runs=${3:-30}
work=$(mktemp -d "${TMPDIR:-/tmp}/host-kill-loop.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/run" "$work/out"
export XDG_RUNTIME_DIR=$work/run
seed=${KILL_LOOP_SEED:-$$}
RANDOM=$seed
echo "seed $seed"

"$host" "$script" "$work/new.png" once >/dev/null || { echo "reference save failed"; exit 1; }
printf 'the old file\n' >"$work/old.png"
failures=0

# Signals only the host of this run: before its exec the pid is a shell or
# env(1), which may ignore the signal, and once it has ended this shell may
# have reaped it and the pid may belong to another process.
host_binary=$(readlink -f "$host")
signal_host() {
    [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$host_binary" ] && kill -"$1" "$pid" 2>/dev/null
}

fail() {
    echo "run $1 ($2): $3"
    failures=$((failures + 1))
}

for kind in TERM INT; do
    for ((run = 1; run <= runs; ++run)); do
        cp "$work/old.png" "$work/out/target.png"
        # The host with the signals' default actions, as from a terminal,
        # whatever this shell ignores.
        env --default-signal=INT,TERM,HUP "$host" "$script" "$work/out/target.png" \
            >/dev/null 2>"$work/stderr" &
        pid=$!
        for ((i = 0; i < 3000; ++i)); do
            signal_host 0 && break
            sleep 0.001
        done
        # Anywhere from the start-up to the third save or so.
        sleep "0.$(printf '%03d' $((RANDOM % 80)))"
        signal_host "$kind"
        if [ "$kind" = INT ]; then
            # Two signals pending at once are one: the second follows once
            # the first is seen (or the host has died of it).
            for ((i = 0; i < 3000; ++i)); do
                grep -q canceling "$work/stderr" || ! signal_host 0 && break
                sleep 0.01
            done
            sleep "0.0$((RANDOM % 10))"
            signal_host INT
        fi
        wait "$pid"
        status=$?
        case "$kind:$status" in
        TERM:143 | INT:130) ;;
        *) fail "$run" "$kind" "exit status $status" ;;
        esac
        if ! cmp -s "$work/out/target.png" "$work/old.png" &&
            ! cmp -s "$work/out/target.png" "$work/new.png"; then
            fail "$run" "$kind" "the target is neither the old nor the new file"
        fi
        left=$(ls -A "$work/out" | grep -v '^target.png$')
        [ -z "$left" ] || fail "$run" "$kind" "left in the folder: $left"
        left=$(ls -A "$work/run")
        [ -z "$left" ] || fail "$run" "$kind" "left in the runtime directory: $left"
        rm -rf "${work:?}/out/"* "${work:?}/run/"*
    done
done
echo "$failures failures in $((2 * runs)) runs"
[ "$failures" -eq 0 ]
