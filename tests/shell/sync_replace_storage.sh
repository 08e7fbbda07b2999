#!/bin/bash
# The replacement of a changed file on the storage test server, with the
# sub-file updates that its partial uploads serve (--subfile_mode
# input_output): the server copies the file to its temporary (COPY), the
# deltas are applied there (PATCH-APPLY), and the temporary is moved over
# the file (MOVE), which keeps its stored hash; nothing is written to the
# file itself.  A run killed while a delta is under way leaves the file its
# earlier version; the next run completes the new one and leaves no
# temporary.
. "$(dirname "$0")/lib.sh"
command -v rdiff >/dev/null || skip "no rdiff"
command -v curl >/dev/null || skip "no curl"
. "$(dirname "$0")/replace/common.sh"
replace_setup big
start_storage_server
STORED=$STORE/root/dst
RUN=(--master m --slave "${STORE_URL}dst/" --cache_path "$WORK/cache" --subfile_mode input_output)
# The requests after mark N as "METHOD PATH STATUS" lines.
since() {
  python3 - "$STORE/log" "$1" <<'PY'
import json, sys
for line in open(sys.argv[1]):
    e = json.loads(line)
    if e["n"] > int(sys.argv[2]):
        print(e["method"], e["path"], e["status"])
PY
}
mark() { wc -l <"$STORE/log"; }
# change N: one byte of m/big changed, and a time of its own
change() {
  flip_byte m/big $((1000000 * $1 + 7))
  touch -d "@$((1600000000 + $1))" m/big
}
stored_hash() {
  curl -sS -X PROPFIND -H 'Depth: 0' "${STORE_URL}dst/big" | sed -n 's|.*<L:sha1_hash>\([0-9a-f]*\)</L:sha1_hash>.*|\1|p'
}

mkdir -p m
head -c $((24 << 20)) /dev/urandom >m/big
change 0
engine first
expect_eq "$rc" 0 "the first run: $(tail -3 out.first)"

# ---- a replacement by deltas, uninterrupted
change 1
from=$(mark)
engine deltas
expect_eq "$rc" 0 "the sub-file run: $(tail -3 out.deltas)"
expect "the sub-file run: the server's file is the new version" cmp m/big "$STORED/big"
since "$from" >requests
expect --show requests "the file was copied to its temporary" grep -qx "COPY /dst/big 201" requests
expect --show requests "the deltas went to the temporary" grep -q "^PATCH-APPLY /dst/$TEMP 204$" requests
expect --show requests "nothing was written to the file itself" ! grep -qE "^(PUT|MODIFY|PATCH-APPLY) /dst/big " requests
expect --show requests "the temporary was moved over the file" grep -qx "MOVE /dst/$TEMP 204" requests
expect --show out.deltas "the deltas were all that was sent" grep -q "100% subfile efficiency" out.deltas
expect_eq "$(stored_hash)" "$(sha1sum <m/big | cut -d' ' -f1)" "the file keeps its stored hash"

# ---- a run killed while its first delta is under way (the server holds it)
cp "$STORED/big" earlier
change 2
printf '{"faults": [{"method": "PATCH-APPLY", "path": "/dst/%s", "times": 1, "action": "hang", "seconds": 3600}]}\n' \
  "$TEMP" >"$STORE/control"
from=$(mark)
"$SYNC" --disable_ipc "${RUN[@]}" >out.killed 2>&1 &
pid=$!
copied() { since "$from" | grep -qx "COPY /dst/big 201"; }
wait_until 120 copied || fail "the killed run never copied the file: $(tail -3 out.killed)"
kill -KILL "$pid"
wait "$pid" 2>/dev/null || true
expect "killed: the server's file is its earlier version" cmp earlier "$STORED/big"
rm -f "$STORE/control"
engine rerun
expect_eq "$rc" 0 "the next run: $(tail -3 out.rerun)"
expect "the next run completes the new version" cmp m/big "$STORED/big"
expect_eq "$(stray "$STORE/root")" "" "no temporary is left"
expect_eq "$(stored_hash)" "$(sha1sum <m/big | cut -d' ' -f1)" "the new version's stored hash"
