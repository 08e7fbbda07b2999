# A sync run's progress report as the daemon receives it: the text forms of
# the two "status_report" commands, read back by a Python reader (the packed
# statistics' names, kinds, order and values, the Debug list with and without
# cache counters), the console statistics under --stats, and a periodic
# report in the reporter's first second, which sends nothing.
. "$(dirname "$0")/lib.sh"

APP=$WORK/app
mkdir -p "$APP/config"
cp "$SRC"/config/*.yaml "$APP/config/"
export KAPPDIR=$APP
ENGINE=(-m "$WORK/master" -s "$WORK/slave" --sessionid S-42)
CALLS=(--call UpdateSyncedStats=0,0,0,10000,8000,500 --call UpdateProcessedStats=12,3,5000)

run() {  # run NAME OPTIONS... : one final report into $WORK/NAME
  local name=$1
  shift
  mkdir -p "$WORK/$name"
  "$TT" report progress --final --out "$WORK/$name" "$@" >"$WORK/$name/stdout"
}

run plain "${CALLS[@]}" --session mItemSync=4 --session diskOpsRunning=3 -- "${ENGINE[@]}"
run master --master-cache --session masterCacheGetAccessCalls=7 -- "${ENGINE[@]}"
run both --master-cache --slave-cache -- "${ENGINE[@]}"
run console "${CALLS[@]}" -- "${ENGINE[@]}" --stats

python3 - "$WORK" <<'PY'
import sys

work = sys.argv[1]

def read(path):
    lines = open(path, encoding="utf-8").read().split("\n")
    assert lines[0] == "1.0" and lines[1] == "status_report", lines[:2]
    data = {}
    for line in lines[2:]:
        if not line:
            continue
        key, value = line.split("=", 1)
        assert key not in data, ("key twice", key)
        data[key] = value
    return data

def unpack(data):
    count = len(data) // 3
    assert sorted(data, key=int) == [str(10 * i + j) for i in range(1, count + 1) for j in (1, 2, 3)], sorted(data)
    return [(data["%d1" % i], data["%d2" % i], int(data["%d3" % i])) for i in range(1, count + 1)]

expected = [
    ("relative_progress", 0), ("task_session", 5), ("title", 5), ("Started", 1), ("Duration", 2),
    ("title", 5), ("Files", 0), ("Directories", 0), ("Bytes processed", 3), ("Bytes changed", 3),
    ("title", 5), ("Files", 0), ("Directories", 0), ("Bytes", 3), ("Uncompressed bytes", 3),
    ("title", 5), ("Files", 0), ("Efficiency", 6), ("Bytes processed", 3), ("Bytes transferred", 3),
    ("title", 5), ("Files", 0), ("Directories", 0), ("Bytes", 3),
    ("title", 5), ("Read rate", 4), ("Write rate", 4),
    ("title", 5), ("bytesChangedPadded", 0), ("bytesUsed", 0), ("bytesTotal", 0), ("bytesUsedUnknown", 0),
    ("bytesUsedClient", 0), ("bytesUsedClientUnknown", 0), ("title", 5),
]
stats = unpack(read(work + "/plain/1.cmd"))
assert len(stats) == 35 and "353" in read(work + "/plain/1.cmd")
assert [(n, k) for n, _, k in stats] == expected, stats
titles = [v for n, v, _ in stats if n == "title"]
assert titles == ["Time", "Processed", "Transferred", "Subfile", "Skipped", "Rates", "Space", "Errors"], titles
values = {}
section = ""
for name, value, _ in stats:
    if name == "title":
        section = value
    else:
        values[(section, name)] = value
assert values[("", "relative_progress")] == "15"
assert values[("", "task_session")] == "S-42"
assert values[("Processed", "Files")] == "12" and values[("Processed", "Bytes processed")] == "5000"
assert values[("Transferred", "Uncompressed bytes")] == "2500"
assert values[("Subfile", "Efficiency")] == "93"
assert values[("Subfile", "Bytes transferred")] == "500"
assert int(values[("Time", "Started")]) > 1000000000

def debug(name):
    stats = unpack(read(work + "/" + name + "/2.cmd"))
    assert stats[0] == ("title", "Debug", 5) and stats[1] == ("task_session", "S-42", 5), stats[:2]
    assert all(k == 0 for _, _, k in stats[2:])
    return stats

plain = debug("plain")
assert len(plain) == 42, len(plain)
d = {n: v for n, v, _ in plain}
assert d["mItemSync"] == "4" and d["diskOpsRunning"] == "3" and plain[-1][0] == "mZeroPatchBuffers"
master = debug("master")
assert len(master) == 46 and master[-4][0] == "masterCacheForcedClose", master[-4:]
assert dict((n, v) for n, v, _ in master)["masterCacheGetAccessCalls"] == "7"
both = debug("both")
assert len(both) == 50 and both[-1][0] == "slaveCacheCreateSessionCalls", both[-4:]
print("ok")
PY

# --stats: the console prints the sections.
out=$(cat "$WORK/console/stdout")
grep -qx "reports=2" <<<"$out" || fail "reports sent: $out"
python3 - "$WORK/console/stdout" <<'PY' || fail "console statistics"
import sys
lines = open(sys.argv[1]).read().split("\n")
i = lines.index("Processed:")
assert lines[i + 1] == "  Files: 12", lines[i:i + 3]
assert "  Efficiency: 93%" in lines and "Debug:" in lines
assert not any("task_session" in l or "relative_progress" in l for l in lines)
PY

# A periodic report within the reporter's first second sends nothing.
mkdir -p "$WORK/periodic"
expect_eq "$("$TT" report progress --out "$WORK/periodic" "${CALLS[@]}" -- "${ENGINE[@]}")" "reports=0" "periodic report"
[ -z "$(ls "$WORK/periodic")" ] || fail "a skipped report wrote commands"
# Without master and slave the engine arguments are refused.
set +e
"$TT" report progress -- --stats >/dev/null 2>&1
rc=$?
set -e
expect_eq "$rc" "26" "configuration error"
echo ok
