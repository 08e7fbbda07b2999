#!/bin/bash
# Throttle period texts: what is accepted, the exact messages of what is
# refused or raised, the texts the daemon writes, and how the engine's own
# option parser reports a refused period.
. "$(dirname "$0")/lib.sh"
parse() { "$TT" throttle parse "$@" >"$WORK/out" || fail "throttle parse $*"; }
field() { sed -n "s/^$1=//p" "$WORK/out"; }

# ---- refused and raised periods, with the exact messages
while IFS='|' read -r text result message; do
  parse "$text"
  expect_eq "$(field result)" "$result" "result of $text"
  expect_eq "$(field message)" "$message" "message of $text"
done <<'TABLE'
rate=0|2|missing rate burst_rate burst_time no start no end in "rate=0"
rate=1 k|2|Unrecognized suffix " k" in "1 k" in "rate=1 k"
rate=1m,burst_rate=2m,burst_time=1ms,start=08:00,end=12:00|1| burst_time increased from 1 to 5 to accomodate 8192 byte / 0 ms burst in rate=1000k, burst_rate=2m, burst_time=5ms, from=08:00:00, to=12:00:00
rate=99999999999999999999|2|Can't parse "99999999999999999999": Numerical result out of range in "rate=99999999999999999999"
rate=2m,burst_rate=1m,burst_time=1s,start=08:00,end=12:00|2|burst_rate below rate in "rate=2m,burst_rate=1m,burst_time=1s,start=08:00,end=12:00"
rate=20000000000000,burst_rate=20000000000000,burst_time=1s,start=08:00,end=12:00|2|rate too large in "rate=20000000000000,burst_rate=20000000000000,burst_time=1s,start=08:00,end=12:00"
rate=100,burst_rate=100,burst_time=90s,start=08:00:00,end=08:01:00|2|period too short for a 8192-unit operation in "rate=100,burst_rate=100,burst_time=90s,start=08:00:00,end=08:01:00"
TABLE

# Overlapping periods: the first stays, the second is refused.
parse "rate=1m,burst_rate=1m,burst_time=1s,start=22:00,end=06:00" \
      "rate=1m,burst_rate=1m,burst_time=1s,start=05:00,end=07:00"
expect_eq "$(field result)" 2 "overlap result"
[[ "$(field message)" == *" due to overlapping times" ]] || fail "overlap message: $(field message)"
expect_eq "$(field period)" "rate=1000k, burst_rate=1000k, burst_time=1000ms, from=22:00:00, to=06:00:00" "period kept"

# ---- the daemon's texts: a part it has no setting for is empty, which
# counts as not given: a text naming only a rate limits to that rate all day.
# Complete texts are accepted, blanks and all.
parse " rate=10m ,burst_rate= ,burst_time= ,start= ,end="
expect_eq "$(field result) $(field period)" \
  "0 rate=10m, burst_rate=10m, burst_time=1ms, from=00:00:00, to=00:00:00" "daemon text without its settings"
parse "rate=10m"
expect_eq "$(field result)" 2 "a text leaving the parts out is incomplete"
parse " rate=10m ,burst_rate=20m ,burst_time=2s ,start=Mon 08:00 ,end=Tue 00:00"
expect_eq "$(field result) $(field period)" \
  "0 rate=10m, burst_rate=20m, burst_time=2s, from=Mon 08:00:00, to=Tue 00:00:00" "complete daemon text"

# ---- the engine's option parser
"$TT" engine-config -m /a -s /b --throttle_network "rate=1m,burst_rate=1m,burst_time=1s,start=22:00,end=06:00" \
  --throttle_network "rate=1m,burst_rate=1m,burst_time=1s,start=05:00,end=07:00" >"$WORK/engine" && st=0 || st=$?
expect_eq "$st" 26 "engine exit on overlapping periods"
grep -q '^Configuration error: throttle_network: .* due to overlapping times' "$WORK/engine" || fail "$(head -1 "$WORK/engine")"
"$TT" engine-config -m /a -s /b --throttle_disk_read_iops " rate=10m ,burst_rate=20m ,burst_time=2s ,start=08:00 ,end=12:00" \
  >"$WORK/engine" || fail "engine refused a complete daemon text: $(head -1 "$WORK/engine")"
grep -q '^ThrottleDiskReadIOPsConfig.periods\[0\]=rate=10m, burst_rate=20m, burst_time=2s, from=08:00:00, to=12:00:00$' \
  "$WORK/engine" || fail "disk-read period as configured"
"$TT" engine-config -m /a -s /b --throttle_network " rate=10m ,burst_rate= ,burst_time= ,start= ,end=" \
  >"$WORK/engine" || fail "engine refused the daemon's rate-only text: $(head -1 "$WORK/engine")"
"$TT" engine-config -m /a -s /b --throttle_network "rate=2m,burst_rate=1m,burst_time=1s,start=08:00,end=12:00" \
  >"$WORK/engine" && st=0 || st=$?
expect_eq "$st" 26 "engine exit on a burst rate below the rate"
grep -q '^Configuration error: throttle_network: burst_rate below rate in ' "$WORK/engine" || fail "$(head -1 "$WORK/engine")"
