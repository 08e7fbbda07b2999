#!/bin/bash
# A file whose temporary's attributes the store refuses keeps its stored
# version, data and attributes alike.  Against the tests' Apache, whose
# property database of a temporary cannot be made: an empty
# `.DAV/__db.TEMPORARY` of the server's user, as a full disk leaves it
# (Apache's property databases are Berkeley DB files; one is made through
# such a file, and one that stands means another maker is at work, which
# the library waits about 100 s for before it gives up: the PROPPATCH is
# answered 207 with "500 Could not open the property database.").
#   - f2, changed since a backup gave it FileMTime, FilePerms and FileUID:
#     the run sends the PROPPATCH once, moves nothing over f2, removes the
#     temporary and ends 12; f2 keeps its data and properties.  With the
#     database's file gone, the next run ends 0 and f2 holds the new data
#     with every property of the source.
#   - where no attribute stands at the name (a new file n, a file p the
#     store keeps no properties for), the data take the name and the
#     attributes are written under it: the run ends 0.
# The two runs that meet the refusal run side by side, so that the test
# waits for the library once.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/replace/common.sh"
command -v curl >/dev/null || skip "no curl"
command -v python3 >/dev/null || skip "no python3"
replace_setup f2
start_dav_apache
STORED=$DAV_DIR/data/s
RUN=(--master m --slave "${DAV_URL}s/" --disable_retry_delay)

# props NAME [PATH]: the FileMTime, FilePerms and FileUID the server keeps
# for PATH (s/f2 unless given), one "NAME=VALUE" a line ("NAME missing"
# where it keeps none)
props() {
  curl -sS -X PROPFIND -H 'Depth: 0' -H 'Content-Type: application/xml' \
    --data-binary '<?xml version="1.0" encoding="utf-8"?><D:propfind xmlns:D="DAV:"><D:allprop/></D:propfind>' \
    -o "props.$1.xml" "${DAV_URL}${2:-s/f2}" || fail "PROPFIND ${2:-s/f2} ($1)"
  python3 - "props.$1.xml" <<'PY'
import sys
import xml.etree.ElementTree as ET
values = {}
for element in ET.parse(sys.argv[1]).iter():
    values.setdefault(element.tag.rsplit("}", 1)[-1], element.text)
for name in ("FileMTime", "FilePerms", "FileUID"):
    print(f"{name}={values[name]}" if name in values else f"{name} missing")
PY
}
# the requests since line MARK of the access log to PATH (the temporary of
# f2 unless given)
temporary_requests() {
  tail -n +"$(($1 + 1))" "$DAV_LOG" | awk -v t="${2:-/dav/s/$TEMP}" '$2 == t {print $1, $3}'
}
# the temporaries on the store (not Apache's own records of them)
left() { find "$DAV_DIR/data" -name .DAV -prune -o -name '*.krand.*' -printf '%f\n'; }
# unmakable FOLDER TEMPORARY: the property database of TEMPORARY in the
# store's FOLDER cannot be made
unmakable() {
  mkdir -p "$DAV_DIR/data/$1/.DAV"
  : >"$DAV_DIR/data/$1/.DAV/__db.$2"
  chown "$(stat -c %u:%g "$DAV_DIR/data")" "$DAV_DIR/data/$1/.DAV" "$DAV_DIR/data/$1/.DAV/__db.$2"
}

mkdir -p m
echo beside >m/f1
head -c 300000 /dev/urandom >m/f2
chmod 0640 m/f2
touch -d @1600000000 m/f2
engine first
expect_eq "$rc" 0 "first run: ends 0: $(tail -2 out.first)"
props first >want
expect --show want "first run: f2 has its time, mode and owner" eval '! grep -q missing want'
cp "$STORED/f2" earlier

# ---- the temporaries' property databases cannot be made
unmakable s "$TEMP"
head -c 300000 /dev/urandom >m/f2
touch -d @1600000100 m/f2
# a new file n, and p, which the store holds without properties
mkdir -p bare
for f in n p; do
  head -c 200000 /dev/urandom >"bare/$f"
  chmod 0604 "bare/$f"
  touch -d @1600000200 "bare/$f"
done
curl -sSf -o /dev/null -X MKCOL "${DAV_URL}t/" || fail "MKCOL t/"
head -c 1000 /dev/urandom | curl -sSf -o /dev/null -T - "${DAV_URL}t/p" || fail "PUT t/p"
props "bare p before" t/p >got
expect_eq "$(grep -c missing got)" 3 "bare: the store keeps no properties for p"
for f in n p; do unmakable t "$("$TT" utils replacement-name "$f")"; done
mark=$(wc -l <"$DAV_LOG")
(
  export TOVRI_HOME=$WORK/home.bare
  mkdir -p "$TOVRI_HOME"
  RUN=(--master bare --slave "${DAV_URL}t/" --disable_retry_delay)
  engine bare
  echo "$rc" >rc.bare
) &
bare=$!
engine refused
wait "$bare"
expect_eq "$rc" 12 "refused: the run ends 12: $(tail -2 out.refused)"
temporary_requests "$mark" >requests
expect --show requests "refused: the PROPPATCH of the temporary was refused" grep -qx "PROPPATCH 207" requests
expect --show requests "refused: the PROPPATCH is sent once (the data went, only their attributes were refused)" \
  test "$(grep -c '^PROPPATCH' requests)" -eq 1
expect --show requests "refused: the temporary is not moved over f2" ! grep -q '^MOVE' requests
expect "refused: f2 keeps its data" cmp earlier "$STORED/f2"
props refused >got
expect_eq "$(cat got)" "$(cat want)" "refused: f2 keeps its FileMTime, FilePerms and FileUID"
expect_eq "$(left)" "" "refused: the temporary is removed"

expect_eq "$(cat rc.bare)" 0 "bare: the run ends 0: $(tail -2 out.bare)"
for f in n p; do
  temporary="/dav/t/$("$TT" utils replacement-name "$f")"
  temporary_requests "$mark" "$temporary" >requests
  expect --show requests "bare: $f: its temporary's PROPPATCH is refused, once" \
    test "$(grep -c '^PROPPATCH 207' requests)" -eq 1
  expect --show requests "bare: $f: its temporary takes the name" grep -q '^MOVE 20[14]$' requests
  expect "bare: $f holds the data" cmp "bare/$f" "$DAV_DIR/data/t/$f"
  props "bare $f" "t/$f" >got
  expect_eq "$(cat got)" "FileMTime=1600000200
FilePerms=0604
FileUID=$(stat -c %u "bare/$f")" "bare: $f has the source's time, mode and owner"
done

# ---- the database's file gone: the next run makes f2 whole
rm -f "$STORED/.DAV/__db.$TEMP"
engine fixed
expect_eq "$rc" 0 "fixed: the run ends 0: $(tail -2 out.fixed)"
expect "fixed: f2 holds the new data" cmp m/f2 "$STORED/f2"
props fixed >got
expect --show got "fixed: f2 has the source's time" grep -qx "FileMTime=1600000100" got
expect_eq "$(sed -n 's/^FilePerms=//p' got) $(sed -n 's/^FileUID=//p' got)" \
  "$(sed -n 's/^FilePerms=//p' want) $(sed -n 's/^FileUID=//p' want)" "fixed: f2 has the source's mode and owner"
expect_eq "$(left)" "" "fixed: no temporary is left"
exit 0
