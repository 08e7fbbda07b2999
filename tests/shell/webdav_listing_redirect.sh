#!/bin/bash
# A listing whose PROPFIND the storage test server redirects to another
# collection (/lead/, or /lead/sub/, sent on to /important/) fails without
# asking the target: a restore from lead/ into a folder that holds lead's
# files and one of its own in sub/, and a backup into lead/, both with
# --allow_delete, end 28 when the collection is the run's root and 12 when
# it is a folder below, with a line naming the redirect's target; the
# folder keeps every file, and nothing is sent into the collection or
# removed from the server.  Such an answer used to be judged against the target: the
# restore deleted the folder's files, the backup took important/'s names
# for lead's and ended 0.  A redirect to the collection itself, written
# otherwise (no final "/", an absolute URL of the server, an escaped
# letter), is followed: the restore ends 0 and is complete.  The same for an
# attribute fetch: a restore whose fetch of its root (/lead, its type not
# yet known) is redirected to /important/ ends 12 ("Cannot read the
# source") and keeps the folder; test-tool webdav stat redirected to another
# path gives no attributes of the target for the object, one to its own
# path does.
. "$(dirname "$0")/lib.sh"
ENGINE=$BIN/TovriHarbor_Sync
export TOVRI_HOME=$WORK/home KAPPDIR=$BIN
mkdir -p -m 0700 "$TOVRI_HOME"
start_storage_server
touch "$STORE/log"
mkdir -p "$STORE/root/lead/sub" "$STORE/root/important"
echo a >"$STORE/root/lead/a.txt"
echo x >"$STORE/root/lead/sub/x"
for f in a b c; do echo "important $f" >"$STORE/root/important/$f"; done
# (told from lead's a.txt by its time)
touch -d @1500000000 "$STORE/root/important/a"
# Every item below a folder: path, type, and a file's SHA-1.
items() {
  (cd "$1" && find . -mindepth 1 -printf '%P %y ' -exec sh -c '[ -f "$1" ] && sha1sum <"$1" || echo' _ {} \; | sort)
}
IMPORTANT=$(items "$STORE/root/important")
LEAD=$(items "$STORE/root/lead")
# lead/ as the server holds it, the master of the backups; and the folder
# a restore into files starts from: lead's files and one of its own in
# sub/, which lead/ lacks.
cp -a "$STORE/root/lead" "$WORK/lead"
cp -a "$STORE/root/lead" "$WORK/full"
echo mine >"$WORK/full/sub/mine.txt"
FULL=$(items "$WORK/full")
engine() {
  timeout 120 "$ENGINE" --disable_ipc --initdir --allow_delete --cache_path "$WORK/cache" --max_retries 0 \
    --disable_retry_delay "$@"
}
# Each control file is new text, so that the server counts its faults'
# uses afresh.
RUN=0
redirect() {  # PATH DEPTH LOCATION
  RUN=$((RUN + 1))
  printf '{"run": %d, "faults": [{"method": "PROPFIND", "path": "%s", "depth": "%s", "times": 1, "action": "redirect", "location": "%s"}]}' \
    "$RUN" "$1" "$2" "$3" >"$STORE/control"
}
# How many PROPFINDs of PATH came after line MARK.
asked_for() {
  tail -n +"$(($1 + 1))" "$STORE/log" | python3 -c '
import json, sys
print(sum(1 for e in map(json.loads, sys.stdin) if e["method"] == "PROPFIND" and e["path"] == sys.argv[1]))' "$2"
}

# ---- a listing redirected to another collection
# the collection redirected | the exit
while IFS='|' read -r folder code; do
  [ -n "$folder" ] || continue
  for run in restore backup; do
    name="$run, $folder redirected to /important/"
    rm -rf "$WORK/restore" "$WORK/cache"
    if [ "$run" = restore ]; then
      cp -a "$WORK/full" "$WORK/restore"
      args=(-m "${STORE_URL}lead/" -s "$WORK/restore")
    else
      args=(-m "$WORK/lead/" -s "${STORE_URL}lead/")
    fi
    redirect "$folder" 1 /important/
    mark=$(wc -l <"$STORE/log")
    set +e
    engine "${args[@]}" >"$WORK/out" 2>&1
    rc=$?
    set -e
    expect_eq "$rc" "$code" "$name: the run fails"
    expect --show "$WORK/out" "$name: the line names the target" grep -qF \
      "'$folder' directory listing failed with the server redirected the request to another collection (/important/)" \
      "$WORK/out"
    expect_eq "$(asked_for "$mark" /important/)" 0 "$name: the target is not asked for"
    expect_eq "$(asked_for "$mark" "$folder")" 1 "$name: $folder is asked for once"
    expect_eq "$(store_writes_below "$mark" "$folder")" "" "$name: nothing is sent into $folder or removed"
    expect_eq "$(items "$STORE/root/lead")" "$LEAD" "$name: lead/ on the server is as it was"
    expect_eq "$(items "$STORE/root/important")" "$IMPORTANT" "$name: important/ is as it was"
    [ "$run" = backup ] || expect_eq "$(items "$WORK/restore")" "$FULL" "$name: the folder keeps every file"
  done
done <<TABLE
/lead/|28
/lead/sub/|12
TABLE

# ---- a redirect to the collection itself
# the collection redirected | the target, written otherwise
while IFS='|' read -r folder target; do
  [ -n "$folder" ] || continue
  name="restore, $folder redirected to $target"
  rm -rf "$WORK/restore" "$WORK/cache"
  redirect "$folder" 1 "$target"
  mark=$(wc -l <"$STORE/log")
  set +e
  engine -m "${STORE_URL}lead/" -s "$WORK/restore" >"$WORK/out" 2>&1
  rc=$?
  set -e
  expect_eq "$rc" 0 "$name: the restore ends 0: $(tail -3 "$WORK/out")"
  expect "$name: the restore is complete" diff -r "$STORE/root/lead" "$WORK/restore"
  expect_eq "$(asked_for "$mark" "$folder")" 1 "$name: the redirect was answered"
done <<TABLE
/lead/|/lead
/lead/sub/|${STORE_URL}lead/%73ub/
/lead/sub/|/lead/sub
TABLE

# ---- an attribute fetch
name="restore, the root's fetch redirected to /important/"
rm -rf "$WORK/restore" "$WORK/cache"
cp -a "$WORK/full" "$WORK/restore"
redirect /lead 0 /important/
set +e
engine -m "${STORE_URL}lead/" -s "$WORK/restore" >"$WORK/out" 2>&1
rc=$?
set -e
expect_eq "$rc" 12 "$name: the run fails"
expect --show "$WORK/out" "$name: the line names the target" grep -qF \
  "'/lead' get attributes failed with the server redirected the request to another resource (/important/)" "$WORK/out"
expect_eq "$(items "$WORK/restore")" "$FULL" "$name: the folder keeps every file"
dav() { "$TT" webdav "$@" --events </dev/null >"$WORK/out" 2>&1; }
# The result line's "key=value" for KEY.
field() { sed -n "s/^complete=.* $1=\([^ ]*\).*/\1/p" "$WORK/out"; }
redirect /lead/a.txt 0 /important/a
set +e
dav stat "$STORE_URL" lead/a.txt --props
rc=$?
set -e
expect "redirected fetch: it fails" [ "$rc" != 0 ]
expect_eq "$(field code) $(field retry) $(field event)" "-1 5 48049" "redirected fetch: not retried, notice 48049"
expect --show "$WORK/out" "redirected fetch: no attributes of the target" ! grep -q '^self ' "$WORK/out"
expect --show "$WORK/out" "redirected fetch: the reason names the target" grep -qF \
  "get attributes failed with the server redirected the request to another resource (/important/a)" "$WORK/out"
for target in "${STORE_URL}lead/a.txt" /lead/a%2etxt; do
  redirect /lead/a.txt 0 "$target"
  dav stat "$STORE_URL" lead/a.txt --props || true
  expect_eq "$(field code) $(field retry)" "0 1" "fetch redirected to $target: a success"
  expect --show "$WORK/out" "fetch redirected to $target: the object's own attributes" \
    grep -q "^self lead/a.txt 4 [0-7]* [0-9]* $(stat -c %Y "$STORE/root/lead/a.txt") " "$WORK/out"
done
echo ok
