# Command timers on the timer thread: a once timer fires exactly once, on
# time; a limited timer fires until its stop, stays silent until its drop, and
# is gone after it.
. "$(dirname "$0")/lib.sh"

"$TT" timer once 2 --for 4.5 >"$WORK/once"
expect_eq "$(grep -c '^fired ' "$WORK/once")" 1 "once timer firings"
at=$(awk '/^fired /{print $2}' "$WORK/once")
[ "$at" -ge 2000 ] && [ "$at" -lt 4000 ] || fail "once timer fired at $at ms"
grep -qx 'again true' "$WORK/once" || fail "once timer still there: $(cat "$WORK/once")"

# Interval 0 (every pass, about once a second), stop after 2 s, drop 2 s later.
"$TT" timer limited 0 2 2 --for 6 >"$WORK/limited"
python3 - "$WORK/limited" <<'PY' || fail "limited timer: $(cat "$WORK/limited")"
import sys
fired, states = [], []
for line in open(sys.argv[1]):
    word, ms, *rest = line.split()
    (fired if word == 'fired' else states).append((int(ms), rest))
assert 1 <= len(fired) <= 3, fired
assert all(ms < 2300 for ms, _ in fired), fired
# Present (silent) between stop and drop, absent once the drop has passed.
assert all(r == ['present'] for ms, r in states if 2300 <= ms <= 3700), states
assert all(r == ['absent'] for ms, r in states if ms >= 5300), states
assert any(ms >= 5300 for ms, _ in states), states
PY
echo ok
