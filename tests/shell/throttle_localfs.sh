#!/bin/bash
# The local back end's writes go through the run's disk-write throttle: a
# 4 MiB file written in 1 MiB chunks at 1m/s takes about four seconds,
# without a period at once; reads count operations.  Times are those of the
# writes alone (the tool's seconds=); a bound missed on a loaded machine is
# measured once more before the test fails.
. "$(dirname "$0")/lib.sh"
mkdir "$WORK/root"
head -c 4194304 /dev/urandom >"$WORK/src"
put() {
  "$TT" localfs --no-fsync "$@" "$WORK/root" put out "$WORK/src" 1048576 >"$WORK/out" || fail "put: $(cat "$WORK/out")"
  cmp "$WORK/src" "$WORK/root/out" || fail "data written"
  sed -n 's/^seconds=//p' "$WORK/out"
}
# check NAME CONDITION PUT-OPTIONS...: CONDITION is a python expression of t.
check() {
  local name=$1 cond=$2 t
  shift 2
  for attempt in 1 2; do
    t=$(put "$@")
    python3 -c "import sys; t=float(sys.argv[1]); sys.exit(0 if $cond else 1)" "$t" && return 0
  done
  fail "$name took $t s"
}
check "unthrottled put" "t < 1"
check "throttled put" "t >= 3.5" --throttle-disk-write "rate=1m,burst_rate=1m,burst_time=1s,start=00:00,end=00:00"
# The open before the first write is a read: one a second, the first after a second.
check "read-throttled put" "t >= 0.9" --throttle-disk-read "rate=1,burst_rate=1,burst_time=1s,start=00:00,end=00:00"
