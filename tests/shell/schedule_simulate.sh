# The scheduler's passes on a simulated clock (test-tool scheduler simulate):
# a job due every minute whose run ends at once starts exactly once in each of
# three minutes, an immediate job starts once, every start follows the reload
# ("Job_Audit") of its job, "next_sync_start_ts" is "0" while a job waits
# pending and otherwise the Unix time of the next due minute (date -d).
. "$(dirname "$0")/lib.sh"
[ -e /usr/share/zoneinfo/Europe/Berlin ] || skip "no zone data for Europe/Berlin"
export TZ=Europe/Berlin

"$TT" scheduler simulate "2030-06-03 10:00:00" 10 18 "m 0 * * * * *" "i 2" >"$WORK/sim" ||
  fail "simulation: $(cat "$WORK/sim")"
python3 - "$WORK/sim" "$(date -d '2030-06-03 10:03' +%s)" <<'PY' || fail "simulation: $(cat "$WORK/sim")"
import sys
lines = [line.split() for line in open(sys.argv[1])]
starts = [(l[1], l[3][:5]) for l in lines if l[0] == "START"]
assert [s for s in starts if s[0] == "m"] == [("m", "10:00"), ("m", "10:01"), ("m", "10:02")], starts
assert [s for s in starts if s[0] == "i"] == [("i", "10:00")], starts
# Each start follows an audit of its job that no earlier start used up.
audited = set()
for l in lines:
    if l[0] == "AUDIT":
        audited.add(l[1])
    elif l[0] == "START":
        assert l[1] in audited, ("start without audit", l)
        audited.discard(l[1])
# "0" is shown while m waits pending beside the immediate run, never once all have started.
values = [l[3] for l in lines if l[0] == "NEXT"]
assert "0" in values, values
assert lines[-1] == ["next_sync_start_ts", sys.argv[2]], lines[-1]
PY

# A job without a next time and no request never starts; nothing is due: no key.
"$TT" scheduler simulate "2030-06-03 10:00:00" 10 3 "u 3" >"$WORK/idle"
expect_eq "$(cat "$WORK/idle")" "next_sync_start_ts absent" "unscheduled job"
echo ok
