#!/bin/bash
# The engine's usage text: the golden file, and its layout checked on its own
# (185 entries, master first, help last, descriptions at column 40, no line
# over 80 characters, long name parts on a line of their own).
. "$(dirname "$0")/lib.sh"

# (from the "Usage:" line on: anything a library prints before it is not the answer)
$TT engine-config --help > "$WORK/raw.txt" || fail "help exits 0"
sed -n '/^Usage:$/,$p' "$WORK/raw.txt" > "$WORK/help.txt"
# The answer is the usage text followed by the version line.
tail -n 1 "$WORK/help.txt" | grep -Eq '^  Version: 6\.0\.1610 Compile Date: [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4}$' \
  || fail "version line: $(tail -n 1 "$WORK/help.txt")"
head -n -1 "$WORK/help.txt" > "$WORK/usage.txt"
cmp "$WORK/usage.txt" "$SRC/tests/data/engine-config/usage.txt" || {
  diff "$SRC/tests/data/engine-config/usage.txt" "$WORK/usage.txt" | head -20 >&2
  fail "usage text differs from the golden file"
}
# -h gives the same answer.
$TT engine-config -h | sed -n '/^Usage:$/,$p' | head -n -1 | cmp - "$WORK/usage.txt" || fail "-h and --help differ"

python3 - "$WORK/usage.txt" <<'PY'
import re, sys
lines = open(sys.argv[1]).read().split("\n")
assert lines[0] == "Usage:", lines[0]
assert lines[-1] == "", "ends with a line end"
body = lines[1:-1]
entries = []
for i, line in enumerate(body):
    assert len(line) <= 80, (i, line)
    if line.startswith("  -"):
        entries.append(line)
        name = re.match(r"  (-\w \[ --\S+ \]|--\S+)( arg)? ?", line)
        assert name, line
        part = "  " + name.group(1) + " " + ("arg" if name.group(2) else "")
        if len(part) >= 40:
            assert line.rstrip() == part.rstrip(), line   # description on the next line
            assert body[i + 1].startswith(" " * 40) and body[i + 1][40] != " "
        else:
            assert line[:40] == part.ljust(40), line
            assert line[40] != " ", line
    else:
        assert line.startswith(" " * 40) and line[40] != " ", ("continuation at column 40", line)
assert len(entries) == 185, len(entries)
assert entries[0].startswith("  -m [ --master ] arg"), entries[0]
assert entries[-1].startswith("  -h [ --help ]"), entries[-1]
long_names = [e.split()[0] for e in entries if len(e.rstrip()) >= 40 and e.rstrip().endswith(("s", "]"))
              and len(e.split()) == 1]
assert long_names == ["--no_transport_compression_with_byteranges", "--transport_compression_with_byteranges"], long_names
# Each description, joined back from its lines, is the help text.
help = {}
current = None
for line in body:
    if line.startswith("  -"):
        current = re.match(r"  (?:-\w \[ )?--(\S+?)(?: \])?(?: |$)", line).group(1)
        help[current] = line[40:]
    else:
        help[current] += line[40:]
assert help["subfile_mode"] == "subfile mode: one of none clear input_output output_only", help["subfile_mode"]
assert help["throttle_time_mode"] == "throttle time mode: gmt or local"
assert help["manifest_mode"] == "manifest mode: one of invalid none output_only input_output input_only"
assert help["manifest_reset_interval"].endswith(": (interval=)?<int>(,blackout=<int>)?(,no_randomize)?")
assert help["min_age"] == "exclude files newer than n days/date(If n < 1900 then n = number of days, else n = YYYYMMDD date)"
assert help["help"] == "help"
PY
