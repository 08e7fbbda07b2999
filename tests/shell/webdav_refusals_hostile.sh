#!/bin/bash
# Listing answers the reader refuses are not retried: a 1.1 MB property
# value, 100,000 nested elements, a body cut short inside a well-framed
# answer and bad UTF-8, each served by the storage test server for one
# collection of a restore with default options.  For each the log names the
# collection and the reader's reason, the listing is asked for at most four
# times (once, in fact), nothing waits for a retry, the run ends within a
# minute, fails (exit 12) and goes on with the rest.
. "$(dirname "$0")/lib.sh"
start_storage_server
export KAPPDIR=$BIN
SYNC=$BIN/TovriHarbor_Sync
mkdir -p "$STORE/root/src/bad"
echo good >"$STORE/root/src/good"

# The hostile bodies: the collection's own entry, then a member that breaks
# the bound (or the document).
python3 - "$WORK" <<'PY'
import sys
work = sys.argv[1]
head = ('<?xml version="1.0" encoding="utf-8"?><D:multistatus xmlns:D="DAV:"><D:response><D:href>/src/bad/'
        '</D:href><D:propstat><D:prop><D:resourcetype><D:collection/></D:resourcetype></D:prop>'
        '<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>').encode()
member = b'<D:response><D:href>/src/bad/x</D:href><D:propstat><D:prop>'
tail = b'</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response></D:multistatus>'
bodies = {
    "value": head + member + b'<Y:big xmlns:Y="urn:y">' + b"x" * 1100000 + b"</Y:big>" + tail,
    "deep": head + member + b"<a>" * 100000 + b"</a>" * 100000 + tail,
    "truncated": (head + member + b"<D:resourcetype/>" + tail)[:-60],
    "utf8": head + b"<D:response><D:href>/src/bad/\xff\xfe</D:href><D:propstat><D:prop><D:resourcetype/>" + tail,
}
for name, body in bodies.items():
    with open("%s/%s.xml" % (work, name), "wb") as out:
        out.write(body)
PY

# The depth-1 PROPFINDs of /src/bad/ in the server's log.
listings() {
  python3 - "$STORE/log" <<'PY'
import json, sys
print(sum(1 for line in open(sys.argv[1]) if (e := json.loads(line))["method"] == "PROPFIND"
          and e["path"] == "/src/bad/" and e["headers"].get("Depth") == "1"))
PY
}

for body in value:"a text of the answer is longer than 1048576 bytes" deep:"the answer nests deeper than 64 elements" \
  truncated:"XML parse error" utf8:"not proper UTF-8"; do
  name=${body%%:*}
  reason=${body#*:}
  printf '{"faults": [{"method": "PROPFIND", "path": "/src/bad/", "depth": "1", "action": "body", "file": "%s"}]}\n' \
    "$WORK/$name.xml" >"$STORE/control"
  : >"$STORE/log"
  start=$SECONDS
  set +e
  timeout 900 "$SYNC" -m "${STORE_URL}src/" -s "$WORK/r-$name/" --initdir --disable_ipc >"$WORK/$name.out" 2>&1
  rc=$?
  set -e
  took=$((SECONDS - start))
  echo "$name: the run took $took s"
  expect_eq "$rc" 12 "$name: the run fails"
  expect --show "$WORK/$name.out" "$name: the log names the collection and the reason" \
    grep -q "'/src/bad/' directory listing failed with answer refused: .*$reason" "$WORK/$name.out"
  attempts=$(listings)
  expect --show "$WORK/$name.out" "$name: at most four attempts ($attempts)" test "$attempts" -le 4
  expect --show "$WORK/$name.out" "$name: no retry waited for" ! grep -q "Will retry in" "$WORK/$name.out"
  expect "$name: the run ends within a minute ($took s)" test "$took" -lt 60
  expect_eq "$(cat "$WORK/r-$name/good" 2>&1)" good "$name: the rest of the run went on"
done
