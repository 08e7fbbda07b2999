#!/bin/bash
# A WebDAV listing holds at most max_listing_entries members.  With default
# options a collection of 1,000,001 members, streamed by the storage test
# server, is refused in one request with a line naming the collection and
# the bound, the engine's peak RSS stays under 200 MB, the run fails (exit
# 12, the directory counted as not synced) and goes on with the rest, and
# nothing below the refused collection is deleted.  With the bound lowered
# the same holds for real collections on either side: a refused master
# listing (restore, also writing a manifest) and a refused slave listing
# (backup) delete nothing, and a slave file left unlisted is not sent again.
. "$(dirname "$0")/lib.sh"
[ -x /usr/bin/time ] || skip "no GNU time"
skip_under_sanitizer "the peak memory of a sanitized engine is the sanitizer's"
start_storage_server
export KAPPDIR=$BIN
SYNC=$BIN/TovriHarbor_Sync
faults() { printf '{"faults": %s}\n' "$1" >"$STORE/control"; }
# The depth-1 PROPFINDs of PATH in the server's log.
listings() {
  python3 - "$STORE/log" "$1" <<'PY'
import json, sys
print(sum(1 for line in open(sys.argv[1]) if (e := json.loads(line))["method"] == "PROPFIND"
          and e["path"] == sys.argv[2] and e["headers"].get("Depth") == "1"))
PY
}
# PUTs to paths starting with PREFIX.
puts() {
  python3 - "$STORE/log" "$1" <<'PY'
import json, sys
print(sum(1 for line in open(sys.argv[1]) if (e := json.loads(line))["method"] == "PUT"
          and e["path"].startswith(sys.argv[2])))
PY
}

# ---- 1,000,001 members, default options
mkdir -p "$STORE/root/src/big"
echo other >"$STORE/root/src/other"
mkdir -p "$WORK/restore/big"
echo mine >"$WORK/restore/big/keep"
faults '[{"method": "PROPFIND", "path": "/src/big/", "depth": "1", "action": "listing", "count": 1000001}]'
set +e
/usr/bin/time -o "$WORK/time" -f %M timeout 900 "$SYNC" -m "${STORE_URL}src/" -s "$WORK/restore/" --disable_ipc \
  --allow_delete >"$WORK/big.out" 2>&1
rc=$?
set -e
peak=$(tail -n 1 "$WORK/time")
echo "peak RSS of the refused listing: $peak KB"
expect_eq "$rc" 12 "a refused listing fails the run"
expect --show "$WORK/big.out" "the refusal names the collection and the bound" \
  grep -q "'/src/big/' directory listing failed with answer refused: the collection holds more than 1000000 entries (max_listing_entries)" \
  "$WORK/big.out"
expect --show "$WORK/time" "peak RSS below 200 MB" test "$peak" -lt 204800
expect_eq "$(listings /src/big/)" 1 "the listing is asked for once"
expect --show "$WORK/big.out" "the summary counts the directory not synced" \
  grep -q "Items not synced because of errors or warnings: 1 (0 files, 1 directories)" "$WORK/big.out"
expect_eq "$(cat "$WORK/restore/big/keep" 2>&1)" mine "nothing deleted below the refused collection"
expect_eq "$(cat "$WORK/restore/other" 2>&1)" other "the rest of the run went on"

# ---- the bound lowered: a refused master listing (restore)
faults '[]'
mkdir -p "$STORE/root/m/d"
for f in a b c; do echo "$f" >"$STORE/root/m/d/$f"; done
mkdir -p "$WORK/r2/d"
echo x >"$WORK/r2/d/x"
echo old >"$WORK/r2/d/a"
set +e
timeout 300 "$SYNC" -m "${STORE_URL}m/" -s "$WORK/r2/" --disable_ipc --allow_delete --max_listing_entries 2 \
  >"$WORK/master.out" 2>&1
rc=$?
set -e
expect_eq "$rc" 12 "restore: the refused listing fails the run"
expect --show "$WORK/master.out" "restore: the refusal names the collection and the bound" \
  grep -q "'/m/d/' directory listing failed with answer refused: the collection holds more than 2 entries" \
  "$WORK/master.out"
expect_eq "$(cat "$WORK/r2/d/x" "$WORK/r2/d/a" 2>&1 | tr '\n' ' ')" "x old " \
  "restore: slave files beside the refused listing kept as they were"
expect_eq "$(listings /m/d/)" 1 "restore: the listing is asked for once"
# Writing a manifest, the run lists the slave's folder although the master's
# was refused (the manifest keeps the slave's members) and asks the master
# about each of them: a is fetched, x is missing there, yet nothing goes.
set +e
timeout 300 "$SYNC" -m "${STORE_URL}m/" -s "$WORK/r2/" --disable_ipc --allow_delete --max_listing_entries 2 \
  --manifest_mode input_output --cache_path "$WORK/cache" >"$WORK/manifest.out" 2>&1
rc=$?
set -e
expect_eq "$rc" 12 "restore with a manifest: the refused listing fails the run"
expect_eq "$(cat "$WORK/r2/d/x" 2>&1)" x "restore with a manifest: nothing deleted beside the refused listing"

# ---- the bound lowered: a refused slave listing (backup)
mkdir -p "$WORK/m3/d" "$STORE/root/s3/d"
echo same >"$WORK/m3/d/a"
cp "$WORK/m3/d/a" "$STORE/root/s3/d/a"
touch -d @1500000000 "$WORK/m3/d/a" "$STORE/root/s3/d/a"
echo y >"$STORE/root/s3/d/y"
echo z >"$STORE/root/s3/d/z"
set +e
timeout 300 "$SYNC" -m "$WORK/m3/" -s "${STORE_URL}s3/" --disable_ipc --allow_delete --no_hardlink_support \
  --max_listing_entries 2 >"$WORK/slave.out" 2>&1
rc=$?
set -e
expect_eq "$rc" 12 "backup: the refused listing fails the run"
expect --show "$WORK/slave.out" "backup: the refusal names the collection and the bound" \
  grep -q "'/s3/d/' directory listing failed with answer refused: the collection holds more than 2 entries" \
  "$WORK/slave.out"
expect_eq "$(ls "$STORE/root/s3/d" | tr '\n' ' ')" "a y z " "backup: nothing deleted on the strength of the refused listing"
expect_eq "$(puts /s3/d/)" 0 "backup: the unlisted slave file is not sent again"
expect_eq "$(listings /s3/d/)" 1 "backup: the listing is asked for once"
