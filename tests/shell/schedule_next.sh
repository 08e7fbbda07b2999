# Five-column schedules through test-tool: refused texts name their reason
# and exit 1; a text whose days never come is accepted with a notice naming
# it; next times of 100 random texts agree with the scan in
# tests/oracle/schedule_next.py under UTC and under Europe/Berlin; the next
# 29 February after March 2029 is found; a time after 2038 keeps its Unix
# seconds (checked with date -d).
. "$(dirname "$0")/lib.sh"

check() {
  local out status=0
  out=$("$TT" schedule check "$1") || status=$?
  expect_eq "$out $status" "$2" "check '$1'"
}
check "30 8 * * 1-5" "ok 0"
check "1-5, 0 1,15 * 0" "ok 0"
check "a * * * *" "not an integer 1"
check "0 0 * * 7" "invalid value 1"
check "5-1 * * * *" "out of order 1"
check "1-3-5 * * * *" "range nonsense 1"
check "$(printf '0\t2 * * *')" "unknown delimiter 1"
check "0 2 * *" "empty range 1"
# Days that never come: accepted, and said so.
check "0 0 31 2 *" $'event 272: check | 0 0 31 2 *\nok 0'
check "0 0 31 2,4,6,9,11 *" $'event 272: check | 0 0 31 2,4,6,9,11 *\nok 0'
check "0 0 29 2 *" "ok 0"
check "0 0 31 2 1" "ok 0"

[ -e /usr/share/zoneinfo/Europe/Berlin ] || skip "no zone data for Europe/Berlin"
for zone in UTC Europe/Berlin; do
  TZ=$zone python3 "$SRC/tests/oracle/schedule_next.py" "$TT" 100 35 >"$WORK/oracle" ||
    fail "next times under $zone: $(cat "$WORK/oracle")"
done

export TZ=Europe/Berlin
expect_eq "$("$TT" schedule next "0 0 29 2 *" "2029-03-01 00:00:00")" \
  "2032-02-29 00:00 $(date -d '2032-02-29 00:00' +%s)" "next 29 February"
expect_eq "$("$TT" schedule next "15 4 1 1 *" "2039-06-01 12:00:00")" \
  "2040-01-01 04:15 $(date -d '2040-01-01 04:15' +%s)" "a time after 2038"
expect_eq "$("$TT" schedule next "0 0 31 2 *" "2030-01-01 00:00:00")" "none" "no such date"
echo ok
