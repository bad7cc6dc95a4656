# Helpers of the host's end-to-end case scripts, sourced after they cd into
# their work folder. Set normalize_slashes=true before run() to turn a
# Windows host's backslashes into forward slashes in its output.

fail() {
  echo "FAIL: $*" >&2
  for f in stdout stderr; do
    [[ -f $f ]] && { echo "--- $f:" >&2; cat $f >&2; }
  done
  exit 1
}

# run EXPECTED_STATUS ARGS...: the host with stdout and stderr kept in files.
run() {
  local expected=$1 status=0
  shift
  "${wrapper[@]}" "$host" "$@" >stdout 2>stderr </dev/null || status=$?
  if ${normalize_slashes:-false}; then
    sed -i 's#\\#/#g; s#\r$##' stdout stderr
  else
    sed -i 's#\r$##' stdout stderr
  fi
  [[ $status == "$expected" ]] || fail "exit status $status, expected $expected: $*"
}

expect_in() { grep -qF -- "$2" "$1" || fail "$1 lacks '$2'"; }
absent() { [[ ! -e $1 ]] || fail "$1 should not exist"; }
