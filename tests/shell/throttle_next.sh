#!/bin/bash
# Next occurrences of throttle periods in local time (Europe/Berlin) and in
# GMT, each instant checked against date(1).
. "$(dirname "$0")/lib.sh"
export TZ=Europe/Berlin
[ "$(date -d "2024-07-01 12:00" +%z)" = "+0200" ] || skip "no Europe/Berlin zone data"
P="rate=1m,burst_rate=1m,burst_time=1s"
at() { date -d "$1" +%s; }
next() { "$TT" throttle next "$@" >"$WORK/out" || fail "throttle next $*"; }

#   period             now                 start               end                 in force
while IFS='|' read -r times now start end inforce; do
  next --at "$(at "$now")" "$P,$times"
  expect_eq "$(head -1 "$WORK/out")" \
    "period=0 start=$(at "$start") end=$(at "$end") in_force=$inforce" "$times at $now"
  expect_eq "$(tail -1 "$WORK/out")" "next=0" "next of $times"
done <<'TABLE'
start=22:00,end=06:00|2024-01-10 23:00|2024-01-10 22:00|2024-01-11 06:00|yes
start=22:00,end=06:00|2024-01-10 07:00|2024-01-10 22:00|2024-01-11 06:00|no
start=22:00,end=06:00|2024-01-10 06:00|2024-01-10 22:00|2024-01-11 06:00|no
start=22:00,end=06:00|2024-07-10 05:00|2024-07-09 22:00|2024-07-10 06:00|yes
start=Fri 18:00,end=Mon 06:00|2024-01-10 12:00|2024-01-12 18:00|2024-01-15 06:00|no
start=Fri 18:00,end=Mon 06:00|2024-01-15 05:00|2024-01-12 18:00|2024-01-15 06:00|yes
TABLE

# GMT mode: the times are UTC whatever the zone.
next --mode gmt --at "$(date -u -d '2024-01-10 12:00' +%s)" "$P,start=08:00,end=12:00" "$P,start=12:00,end=14:00"
expect_eq "$(sed -n 1p "$WORK/out")" \
  "period=1 start=$(date -u -d '2024-01-10 12:00' +%s) end=$(date -u -d '2024-01-10 14:00' +%s) in_force=yes" "GMT, first"
expect_eq "$(sed -n 2p "$WORK/out")" \
  "period=0 start=$(date -u -d '2024-01-11 08:00' +%s) end=$(date -u -d '2024-01-11 12:00' +%s) in_force=no" "GMT, second"
expect_eq "$(tail -1 "$WORK/out")" "next=1" "GMT next"

# The night the clocks go forward 02:30 does not exist: both periods end at
# the same instant, both are kept, the earlier period first.
next --at "$(at '2024-03-31 01:30')" "$P,start=01:00,end=02:30" "$P,start=02:30,end=03:30"
expect_eq "$(wc -l <"$WORK/out")" 3 "two occurrences and next"
e1=$(sed -n '1s/.* end=\([0-9]*\).*/\1/p' "$WORK/out")
e2=$(sed -n '2s/.* end=\([0-9]*\).*/\1/p' "$WORK/out")
expect_eq "$e1" "$e2" "one end instant"
expect_eq "$(cut -d' ' -f1 "$WORK/out" | head -2 | tr '\n' ' ')" "period=0 period=1 " "list order on a tie"
expect_eq "$(tail -1 "$WORK/out")" "next=0" "the earlier period wins the tie"
