# The single-instance check counts only instances of this daemon: another
# local user's process named TovriHarbor, and another program of that name,
# no longer keep the daemon from starting. A second start of the daemon
# itself is still refused.
# Another user's daemon, started while this one runs, cannot open the inbox
# this one owns: it says so in one line and exits 1, in the foreground and
# detached, and leaves no process behind.
. "$(dirname "$0")/lib.sh"

need_no_daemon
need_other_user
export TOVRI_HOME=$WORK/home
PIDS=()
trap 'kill "${PIDS[@]}" 2>/dev/null || true' EXIT

# Processes named TovriHarbor: one of the other user (a copy of sleep under
# that name, as any user can make), one of root from another file.
mkdir -m 755 "$WORK/bin" "$WORK/root-bin"
cp "$(command -v sleep)" "$WORK/bin/TovriHarbor"
cp "$(command -v sleep)" "$WORK/root-bin/TovriHarbor"
chmod 755 "$WORK/bin/TovriHarbor"
as_other_user "$WORK/bin/TovriHarbor" 120 &
PIDS+=($!)
# (as_other_user runs in a subshell here: the process is that shell's child)
squatter_of() { pgrep -u nobody -P "$1"; }
wait_until 120 squatter_of "$!" >/dev/null || fail "the other user's process did not start"
squatter=$(squatter_of "$!")
PIDS+=("$squatter")
"$WORK/root-bin/TovriHarbor" 120 &
PIDS+=($!)
namesake=$!
expect_eq "$("$TT" procs TovriHarbor | tail -n +2 | sort -n | tr '\n' ' ')" \
  "$(printf '%s\n' "$squatter" "$namesake" | sort -n | tr '\n' ' ')" "both are named TovriHarbor"

"$BIN/TovriHarbor" -d --testlog >"$WORK/daemon.out" 2>&1 &
PIDS+=($!)
daemon=$!
expect --show "$WORK/daemon.out" "the daemon starts beside them" wait_until 120 has_name Startup
expect "it runs" kill -0 "$daemon"

status=0
"$BIN/TovriHarbor" -d >"$WORK/second.out" 2>&1 || status=$?
expect_eq "$status" 1 "a second daemon is still refused"
expect --show "$WORK/second.out" "it names the first one only" grep -qx "TovriHarbor: not started: already running as process $daemon" "$WORK/second.out"

# The other user's daemon: a copy every user can run, with the configuration
# beside it, and a home of that user's own.
other=$(other_user_copy TovriHarbor) || fail "no copy of the daemon for the other user"
cp -r "$BIN/config" "$WORK/.shared/config" && chmod -R a+rX "$WORK/.shared/config" ||
  fail "no configuration beside the copy"
mkdir -m 700 "$WORK/other-home" && chown nobody "$WORK/other-home" || fail "no home for the other user"
for mode in foreground detached; do
  flags=(-d)
  [ "$mode" = detached ] && flags=()
  status=0
  TOVRI_HOME=$WORK/other-home timeout 60 setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups \
    "$other" "${flags[@]}" >"$WORK/other-$mode.out" 2>&1 || status=$?
  expect_eq "$status" 1 "$mode: the other user's daemon, without its inbox, exits 1"
  expect --show "$WORK/other-$mode.out" "$mode: it says why in one line" \
    grep -qx "TovriHarbor: not started: its inbox cannot be opened: .*" "$WORK/other-$mode.out"
  expect --show "$WORK/other-$mode.out" "$mode: the reason is said once" test "$(grep -c "^TovriHarbor: not started:" "$WORK/other-$mode.out")" = 1
  # A detached start's child may still be on its way out on a loaded machine:
  # until none is there.
  expect "$mode: no process of it is left" wait_until 120 eval '! pgrep -u nobody -f "^$other" >/dev/null'
done
expect "the first daemon still runs" kill -0 "$daemon"

kill -TERM "$daemon"
status=0
wait "$daemon" || status=$?
expect_eq "$status" 0 "the daemon ends on SIGTERM"
echo ok
