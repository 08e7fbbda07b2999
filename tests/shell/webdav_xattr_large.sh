#!/bin/bash
# User extended attributes too long for one request header (4,000 random
# bytes, some 10 KB once encoded: past the 8190 bytes a stock Apache takes in
# a header line) are backed up to Apache with their file: the upload is
# accepted, the attributes follow it in a PROPPATCH, the data on the server
# equal the file's (one written whole, one in several chunks), and a restore
# brings the attributes back (getfattr).  A short attribute beside them and
# a folder's long attribute are carried too, and an unchanged rerun writes
# nothing.  Toward the storage server, which reads "Properties", short
# properties still travel in the upload's header and long ones follow it.
. "$(dirname "$0")/lib.sh"
command -v curl >/dev/null || skip "no curl"
command -v getfattr >/dev/null || skip "no getfattr (attr)"
SYNC=$BIN/TovriHarbor_Sync
export KAPPDIR=$BIN

touch "$WORK/probe"
python3 -c "import os, sys; os.setxattr(sys.argv[1], 'user.probe', os.urandom(4000))" "$WORK/probe" 2>/dev/null ||
  skip "the file system of $WORK keeps no 4,000-byte user attributes"

start_dav_apache
TREE=$WORK/tree
mkdir -p "$TREE/dir"
echo b >"$TREE/k4"
head -c 300000 /dev/urandom >"$TREE/chunked"
echo c >"$TREE/short"
python3 - "$TREE" <<'EOF'
import os, sys
tree = sys.argv[1]
os.setxattr(tree + "/k4", "user.k4", os.urandom(4000))
os.setxattr(tree + "/chunked", "user.big", os.urandom(4000))
os.setxattr(tree + "/chunked", "user.small", b"kept")
os.setxattr(tree + "/short", "user.small", b"beside")
os.setxattr(tree + "/dir", "user.big", os.urandom(4000))
EOF

# sync NAME ARGS...: one run, its output in $WORK/NAME.out, the server's
# requests during it in $WORK/NAME.log; a failed run fails the test.
sync() {
  local name=$1 mark
  shift
  mark=$(wc -l <"$DAV_LOG")
  timeout 600 "$SYNC" --disable_ipc --enable_xattr --buffer_size 65536 "$@" >"$WORK/$name.out" 2>&1 ||
    fail "run $name: $(tail -20 "$WORK/$name.out")"
  tail -n +"$((mark + 1))" "$DAV_LOG" >"$WORK/$name.log"
}
writes() { awk '$1 == "PUT" || $1 == "PROPPATCH" || $1 == "MKCOL" {print $1, $2}' "$WORK/$1.log"; }

sync backup -m "$TREE/" -s "${DAV_URL}dst/"
expect --show "$WORK/backup.log" "no write refused" ! grep -Eq '^(PUT|PROPPATCH|MKCOL) .* [45][0-9][0-9] ' "$WORK/backup.log"
for f in k4 chunked short; do
  expect "$f: the data on the server equal the file" cmp "$TREE/$f" "$DAV_DIR/data/dst/$f"
done
# (a new file is written under its temporary, which is moved into place)
k4=$("$TT" utils replacement-name k4)
chunked=$("$TT" utils replacement-name chunked)
expect --show "$WORK/backup.log" "the long attributes follow the upload" \
  grep -q "^PROPPATCH /dav/dst/$k4 " "$WORK/backup.log"
expect_eq "$(grep -c "^PUT /dav/dst/$chunked " "$WORK/backup.log")" 5 "the chunked file in five uploads"
expect_eq "$(grep -c "^PROPPATCH /dav/dst/$chunked " "$WORK/backup.log")" 1 "its attributes after its last chunk"
expect --show "$WORK/backup.out" "nothing skipped" ! grep -q "Skipped:" "$WORK/backup.out"

sync rerun -m "$TREE/" -s "${DAV_URL}dst/"
expect --show "$WORK/rerun.log" "an unchanged rerun writes nothing" [ -z "$(writes rerun)" ]
expect --show "$WORK/rerun.out" "an unchanged rerun syncs nothing" \
  grep -q "Sync complete: [0-9]* processed, 0 synced" "$WORK/rerun.out"

mkdir "$WORK/restored"
sync restore -m "${DAV_URL}dst/" -s "$WORK/restored/"
user_xattrs "$TREE" >"$WORK/want"
user_xattrs "$WORK/restored" >"$WORK/got"
names() { cut -d= -f1 "$1" | tr '\n' ' '; }
expect_eq "$(names "$WORK/want")" "chunked: user.big chunked: user.small dir: user.big k4: user.k4 short: user.small " \
  "the tree's attributes, as getfattr lists them"
expect_eq "$(names "$WORK/got")" "$(names "$WORK/want")" "restored attributes (getfattr)"
expect "restored values, byte for byte" cmp "$WORK/want" "$WORK/got"
expect "restored data" cmp "$TREE/chunked" "$WORK/restored/chunked"

# The storage server reads "Properties": short ones still go in the
# upload's header, long ones in a PROPPATCH after it.
start_storage_server
sync storage -m "$TREE/" -s "${STORE_URL}dst/"
requests() {  # METHOD PATH: "HEADER-PRESENT STATUS" of each such request
  python3 -c 'import json, sys
for line in open(sys.argv[1]):
    e = json.loads(line)
    if e["method"] == sys.argv[2] and e["path"] == sys.argv[3]:
        print("Properties" in e["headers"], e["status"])' "$STORE/log" "$1" "$2"
}
short=$("$TT" utils replacement-name short)
expect_eq "$(requests PUT "/dst/$k4")" "False 201" "storage: the long attributes are not in the upload's header"
expect_eq "$(requests PROPPATCH "/dst/$k4")" "False 207" "storage: they follow in a PROPPATCH"
expect_eq "$(requests PUT "/dst/$short")" "True 201" "storage: a short attribute goes in the upload's header"
expect_eq "$(requests PROPPATCH "/dst/$short")" "" "storage: and needs no PROPPATCH"
expect "storage: the data on the server" cmp "$TREE/k4" "$STORE/root/dst/k4"
echo done
