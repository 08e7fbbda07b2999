# The daemon's command line before it starts anything: the 7-line usage for
# -h, a bad option, a missing argument and a stray operand (status 1, nothing
# on standard output but the usage); -V alone prints the version; --core=N
# sets the core-file soft limit, checked in the running daemon's limits.
. "$(dirname "$0")/lib.sh"
private_queues

export TOVRI_HOME=$WORK/home
usage() {
  printf 'Usage: %s [options]\n' "$1"
  cat <<'TXT'
 -c | --closestd explicitly closes std pipes
 -d | --debug runs TovriHarbor in the foreground
 -v | --verbose dumps extra debug messages
 -V | --version print version and exit
      --core[=size limit,MB] dump core on crash
 -h | --help prints this
TXT
}
usage "$BIN/TovriHarbor" >"$WORK/usage"
expect_eq "$(wc -l <"$WORK/usage")" 7 "usage lines"

for words in "-h" "--help" "-x" "--bogus" "-e" "stray" "-d stray" "-V -h" "-V -x" "--core 100" "--testcomponents"; do
  status=0
  # shellcheck disable=SC2086
  "$BIN/TovriHarbor" $words >"$WORK/out" 2>"$WORK/err" || status=$?
  expect_eq "$status" 1 "status of [$words]"
  cmp -s "$WORK/out" "$WORK/usage" || fail "usage of [$words]: $(cat "$WORK/out")"
done
status=0
"$BIN/TovriHarbor" -V >"$WORK/out" 2>&1 || status=$?
expect_eq "$status" 1 "status of -V"
expect_eq "$(cat "$WORK/out")" "TovriHarbor version 6.0.1610" "version line"
# Nothing was started or written by any of them.
[ ! -e "$TOVRI_HOME" ] || fail "the home was written: $(ls -R "$TOVRI_HOME")"

# --core=N in a running daemon (foreground); -e stage recorded in "Debug".
need_no_daemon
trap 'kill $PID 2>/dev/null || true; rm -rf "$WORK"' EXIT
"$BIN/TovriHarbor" -d --core=5 -e stage >"$WORK/daemon.out" 2>&1 &
PID=$!
wait_until 120 test -e "/proc/$PID/limits" || fail "daemon did not start"
wait_until 120 grep -q '^cmd_server:' "$TOVRI_HOME/Debug.yaml" 2>/dev/null || fail "environment not recorded"
limit=$(awk '/^Max core file size/ { print $5 }' "/proc/$PID/limits")
expect_eq "$limit" 5242880 "core soft limit"
grep -q '^cmd_server: stage\.' "$TOVRI_HOME/Debug.yaml" || fail "staging server: $(cat "$TOVRI_HOME/Debug.yaml")"
kill -TERM $PID
wait $PID || fail "daemon exit status $?"
echo ok
