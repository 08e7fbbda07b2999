#!/bin/bash
# The throttle on the real clock: four threads move 8,000,000 bytes at 2m/s
# in about four seconds (never less than 3.8: the rate holds; at most 6, as
# threads on a loaded machine wake late, and a throttle that held back half
# as much again still fails), starting in the order they asked; the run
# throttle charges 100,000 network bytes as 13 operations and keeps no
# counter.  A time missed is measured once more before the test fails.
. "$(dirname "$0")/lib.sh"
for attempt in 1 2; do
  "$TT" throttle pump --threads 4 --bytes 8000000 "rate=2m,burst_rate=2m,burst_time=1s,start=00:00,end=00:00" \
    >"$WORK/out" || fail "pump"
  read -r seconds fifo < <(sed -n 's/^seconds=\([0-9.]*\) .* fifo=\(.*\)$/\1 \2/p' "$WORK/out")
  expect_eq "$fifo" yes "start order"
  python3 -c "import sys; s=float(sys.argv[1]); sys.exit(0 if 3.8 <= s <= 6.0 else 1)" "$seconds" && break
  [ "$attempt" = 2 ] && fail "8,000,000 bytes at 2m/s took $seconds s"
done

"$TT" throttle network 100000 -- -m /a -s /b >"$WORK/out" || fail "network"
expect_eq "$(cat "$WORK/out")" "ops=13 requested=0 running=0" "network pieces"
