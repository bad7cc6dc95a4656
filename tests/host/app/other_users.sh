#!/bin/bash
# The host among other local users, run as root: test users are made for
# it (and kept). Skipped (status 77) with the reason printed where the
# machine does not allow it.
#  - A squatter who takes the victim's event directories (and offers a
#    runtime directory of its own) can neither stop the victim's host from
#    starting nor come between it and a second process of the victim.
#  - The victim, unprivileged, saves over its own files keeping their
#    mode, and follows its links.
#  - A process in another pid namespace does not reach the host's event.
#   other_users.sh HOST PLUGIN SET_CANCEL_EVENT TEST_SCRIPT_DIR
set -u
host=$1
plugin=$2
setter=$3
scripts=$4

skip() {
    echo "skipped: $1"
    exit 77
}
[ "$(id -u)" = 0 ] || skip "needs root to make the test users"
command -v setpriv >/dev/null || skip "no setpriv"
command -v useradd >/dev/null || skip "no useradd"
for user in vudav-victim vudav-squatter; do
    id -u "$user" >/dev/null 2>&1 ||
        useradd --system --no-create-home --shell /usr/sbin/nologin "$user" 2>/dev/null ||
        id -u "$user" >/dev/null 2>&1 || skip "cannot make the user $user"
done
victim=$(id -u vudav-victim)
squatter=$(id -u vudav-squatter)
as() {
    local uid=$1
    shift
    setpriv --reuid="$uid" --regid="$(id -g "$uid")" --clear-groups "$@"
}

# Everything the users run, readable by them.
stage=$(mktemp -d "${TMPDIR:-/tmp}/host-other-users.XXXXXX")
cleanup() {
    [ -n "${KEEP_STAGE:-}" ] && return
    rm -rf "$stage" "/dev/shm/vudav-$victim" "/tmp/vudav-$victim"
    rm -f "/dev/shm/vudav_event.$victim."*
}
trap cleanup EXIT
chmod 755 "$stage"
mkdir "$stage/lib"
cp "$host" "$setter" "$stage/"
cp "$plugin" "$stage/lib/"
for binary in "$host" "$plugin" "$setter"; do
    ldd "$binary" | awk '$3 ~ /^\// && $3 !~ /^\/(usr\/)?lib/ { print $3 }' |
        xargs -r cp -t "$stage/lib/"
done
cp "$scripts"/hosttest.lua "$scripts"/app/cancel_from_other_process.lua \
    "$scripts"/imagefiles/save_attributes.lua "$stage/"
chmod -R a+rX "$stage"
mkdir -m 700 "$stage/home" "$stage/work" "$stage/squatter"
chown "$victim:$(id -g vudav-victim)" "$stage/home" "$stage/work"
chown "$squatter:$(id -g vudav-squatter)" "$stage/squatter"

run_victim() {
    as "$victim" env -i PATH=/usr/bin:/bin HOME="$stage/home" LD_LIBRARY_PATH="$stage/lib" \
        LUA_PATH="$stage/?.lua;;" "$@"
}
failures=0
check() {
    if [ "$1" != 0 ]; then
        echo "FAILED: $2"
        failures=$((failures + 1))
    fi
}

# The squatter takes the victim's directories in /dev/shm and /tmp, and
# offers a runtime directory of its own. It also takes the names that
# events of the next thousand pids once had in /dev/shm itself.
rm -rf "/dev/shm/vudav-$victim" "/tmp/vudav-$victim"
next=$(cat /proc/sys/kernel/ns_last_pid 2>/dev/null || echo 1)
as "$squatter" bash -c 'for ((p = $1; p < $1 + 1000; ++p)); do
    : >"/dev/shm/vudav_event.$2.ZOVAZEDI_CANCELED_EVENT_$p"; done' squat "$next" "$victim"
as "$squatter" mkdir -m 777 "/dev/shm/vudav-$victim"
as "$squatter" ln -s "$stage/squatter" "/tmp/vudav-$victim"
(cd "$stage/work" && run_victim XDG_RUNTIME_DIR="$stage/squatter" "$stage/vudavarezur" \
    --no-default-plugin --plugin "$stage/lib/kav_ColorCorrection.so" \
    "$stage/cancel_from_other_process.lua" "$stage/set_cancel_event")
check $? "the victim's host with its directories squatted"
[ -z "$(ls -A "/dev/shm/vudav-$victim")" ] && [ -z "$(ls -A "$stage/squatter")" ]
check $? "nothing of the victim's in the squatter's directories"
[ -z "$(ls -A "$stage/home/.vudav-$victim")" ]
check $? "the victim's events removed"

# The victim's own files, saved as the victim.
(cd "$stage/work" && run_victim "$stage/vudavarezur" --no-default-plugin \
    "$stage/save_attributes.lua")
check $? "saving as the victim"

# Another pid namespace sharing /dev/shm: its processes do not find the
# host's event, although they have the same user and see the same files.
if unshare --pid --fork --mount-proc true 2>/dev/null; then
    cat >"$stage/other_namespace.lua" <<'LUA'
local p = assert(io.popen("unshare --pid --fork --mount-proc " .. arg[1] .. " $PPID 2>&1"))
local output = p:read("*a")
p:close()
assert(output:find("no event", 1, true), "the event was reached: " .. output)
print("not reached")
LUA
    (cd "$stage/work" && env LD_LIBRARY_PATH="$stage/lib" "$stage/vudavarezur" \
        --no-default-plugin "$stage/other_namespace.lua" "$stage/set_cancel_event")
    check $? "the event from another pid namespace"
else
    echo "skipped: the pid namespace case (unshare is not allowed here)"
fi

echo "$failures failures"
[ "$failures" -eq 0 ]
