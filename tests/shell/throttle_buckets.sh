#!/bin/bash
# The token buckets on a test clock: a 1m/2m period with 8192-byte
# operations, from empty buckets and after a minute idle.
. "$(dirname "$0")/lib.sh"
P="rate=1m,burst_rate=2m,burst_time=5s,start=00:00,end=00:00"
"$TT" throttle buckets --mode gmt --ops 3 "$P" >"$WORK/out" || fail "buckets"
expect_eq "$(cut -d' ' -f2 "$WORK/out" | tr '\n' ' ')" "start_us=8192 start_us=16384 start_us=24576 " "from empty"

"$TT" throttle buckets --mode gmt --idle 60 --ops 3000 "$P" >"$WORK/out" || fail "buckets after idle"
expect_eq "$(head -1 "$WORK/out")" "op=0 start_us=60000000" "first after idle"
# Gaps: 4096 us while the average bucket lasts (10,000,000 bytes, refilled at
# 1m/s while 2m/s are spent), then 8192 us for good, with one gap between
# the two while the last of the bucket is spent.
awk -F'start_us=' 'NR > 1 { print $2 - prev } { prev = $2 }' "$WORK/out" | uniq -c >"$WORK/gaps"
expect_eq "$(awk 'NR == 1 || NR == 3 { print $2 }' "$WORK/gaps" | tr '\n' ' ')" "4096 8192 " "runs of gaps"
expect_eq "$(wc -l <"$WORK/gaps")" 3 "burst, one step, rate"
gap=$(awk 'NR == 2 { print $2 }' "$WORK/gaps")
[ "$gap" -gt 4096 ] && [ "$gap" -lt 8192 ] || fail "step between burst and rate: $gap"
n=$(awk 'NR == 1 { print $1 }' "$WORK/gaps")
[ "$n" -gt 2400 ] && [ "$n" -lt 2480 ] || fail "burst length $n"
