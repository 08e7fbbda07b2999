# Firing an event gives one "KEvent" command whose text form matches the
# golden file; a file-tree failure arrives as its translated notice.
. "$(dirname "$0")/lib.sh"

APP=$WORK/app
mkdir -p "$APP/config"
cp "$SRC"/config/*.yaml "$APP/config/"

KAPPDIR=$APP "$TT" event fire --time 1700000000 223 "first field" "second=field" >"$WORK/fired"
cmp "$WORK/fired" "$SRC/tests/data/events/fire_two_fields.txt" \
  || fail "fired command differs: $(diff "$WORK/fired" "$SRC/tests/data/events/fire_two_fields.txt")"

# Reading the text form back with python gives the same pairs, keys in byte order.
python3 - "$WORK/fired" <<'PY' || fail "text form"
import sys
lines = open(sys.argv[1], encoding="utf-8").read().split("\n")
assert lines[0] == "1.0" and lines[1] == "KEvent" and lines[-1] == "", lines
keys = [l.split("=", 1)[0] for l in lines[2:-1]]
assert keys == sorted(keys, key=lambda k: k.encode()), keys
assert len(keys) == 12, keys
PY

# A directory that cannot be opened: notice 165000 + the "local" offset of ENOENT.
enoent=$(python3 -c 'import errno; print(errno.ENOENT)')
set +e
KAPPDIR=$APP "$TT" event filetree-delete "$WORK/missing" >"$WORK/notice"; rc=$?
set -e
expect_eq "$rc" 1 "filetree-delete exit status"
offset=$(KAPPDIR=$APP "$TT" event translate local 165000 "$enoent" | cut -d' ' -f2)
grep -qx "event_code=$((165000 + offset))" "$WORK/notice" || fail "notice code: $(cat "$WORK/notice")"
grep -qx "1=local" "$WORK/notice" || fail "field 1"
grep -qx "2=$enoent" "$WORK/notice" || fail "field 2"
grep -qx "4=$WORK/missing" "$WORK/notice" || fail "field 4"
grep -qx "result $enoent" "$WORK/notice" || fail "result"
echo ok
