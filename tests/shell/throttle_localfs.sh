#!/bin/bash
# The local back end's writes go through the run's disk-write throttle: a
# 4 MiB file written in 1 MiB chunks at 1m/s takes about four seconds,
# without a period at once.
. "$(dirname "$0")/lib.sh"
mkdir "$WORK/root"
head -c 4194304 /dev/urandom >"$WORK/src"
put() {
  local start end
  start=$(date +%s.%N)
  "$TT" localfs --no-fsync "$@" "$WORK/root" put out "$WORK/src" 1048576 >"$WORK/out" || fail "put: $(cat "$WORK/out")"
  end=$(date +%s.%N)
  cmp "$WORK/src" "$WORK/root/out" || fail "data written"
  python3 -c "import sys; print(float(sys.argv[2]) - float(sys.argv[1]))" "$start" "$end"
}
t=$(put)
python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) < 1 else 1)" "$t" || fail "unthrottled put took $t s"
t=$(put --throttle-disk-write "rate=1m,burst_rate=1m,burst_time=1s,start=00:00,end=00:00")
python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) >= 3.5 else 1)" "$t" || fail "throttled put took $t s"
# Reads count operations: one a second after the first.
t=$(put --throttle-disk-read "rate=1,burst_rate=1,burst_time=1s,start=00:00,end=00:00")
python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) >= 0.9 else 1)" "$t" || fail "read-throttled put took $t s"
