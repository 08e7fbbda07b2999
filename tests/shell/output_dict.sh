# The shipped output dictionary: it loads, its definitions are well formed,
# and it defines the codes of the event dictionary (a code added there
# without an output definition is named in a note: its events are still
# written, in the raw format, and not shown to the customer).
. "$(dirname "$0")/lib.sh"

APP=$WORK/app
mkdir -p "$APP/config"
cp "$SRC"/config/*.yaml "$APP/config/"
export KAPPDIR=$APP
OUT=$APP/config/customer_output_dict.yaml
EVENTS=$APP/config/event_dict.yaml

python3 - "$EVENTS" "$OUT" <<'PY' || fail "dictionary contents"
import sys, yaml
events = list(yaml.safe_load_all(open(sys.argv[1])))[1:]
docs = list(yaml.safe_load_all(open(sys.argv[2])))
header, texts, definitions = docs[0], docs[1], docs[2:]
assert header["schema_version"] == 1 and header["format_parse"].count("\t") == 8, header
assert all(0 <= k <= 999 and isinstance(v, str) for k, v in texts.items())
codes = {d["event_code"] for d in definitions}
missing = {e["event_code"] for e in events} - codes
if missing:
    print("NOTE: no output definition for event codes %s" % sorted(missing), file=sys.stderr)
assert {0, 1, 2, 222, 258, 259} <= codes, sorted(codes)
for d in definitions:
    assert d["severity"] in ("low", "medium", "high"), d
    assert str(d["customer_visible"]).lower() in ("true", "false"), d
PY

expect_eq "$("$TT" output dict-load)" \
  "definitions $(python3 -c 'import sys, yaml; print(len(list(yaml.safe_load_all(open(sys.argv[1])))) - 2)' "$OUT") schema 1 version 1.0.0" \
  "loaded"
# A few renderings of the shipped formats.
expect_eq "$("$TT" output render --time 1425564429 format_stdio 165002 local 2 'No such file' /d | tail -n1)" \
  "Could not open the directory /d: No such file (local error 2)" "directory notice"
expect_eq "$("$TT" output render --time 0 format_trayicon_msg 258 'a	b' | tail -n1)" "a%09b" "tray message"
expect_eq "$("$TT" output render --time 7 format_parse 0 'x' | tail -n1)" \
  "$(printf '7\t0\ttest-tool\ttest-tool/output\t1\tcmd_output.cpp\t120\tlow\t0\tx')" "raw debug line"
echo ok
