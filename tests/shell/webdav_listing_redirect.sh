#!/bin/bash
# A listing whose PROPFIND the storage test server redirects to another
# collection (/lead/, or /lead/sub/, sent on to /important/) fails without
# asking the target: a restore from lead/ into a folder that holds lead's
# files and one of its own in the folder redirected, and a backup into
# lead/, both with --allow_delete, end 28 when the collection is the run's
# root and 12 when it is a folder below, with a line naming the redirect's
# target; the folder keeps every file, and nothing is sent into the
# collection or removed from the server.  Such an answer used to be judged
# against the target: the restore deleted the folder's files, the backup
# took important/'s names for lead's and ended 0.  The same for the fetch
# of the root alone (/lead, its type not yet known): the root cannot be
# read, 28 (it used to end 12).
#
# The target is the Location resolved against the request's URL, as RFC
# 3986 resolves a reference: "../sub/" from /lead/sub/ is followed (the
# restore ends 0 and is complete), "../other/" is refused naming
# /lead/other/ (it used to be refused naming "../other/", and "../sub/"
# with it).  A redirect to the collection itself, written otherwise (no
# final "/", an absolute URL of the server, an escaped letter, the hex
# digits of an escape in the other case, a character of a name escaped in
# one and bare in the other: "%3A" and ":", "%3B" and ";"), is followed;
# one that writes bare a "?" or "#" that the request escaped is another
# path: a listing of /lead/q%3fr/ sent to /lead/q?r/ (which the server reads
# as /lead/q and the query "r/"), an attribute fetch of lead/w?x sent to
# /lead/w?x (the server answers with w's attributes, which used to be taken
# for w?x's), "#" the same; each refused (48049) with nothing more asked.
# "%3F", ":", ";", an escaped "~" are followed, the object's own attributes
# taken.
. "$(dirname "$0")/lib.sh"
ENGINE=$BIN/TovriHarbor_Sync
export TOVRI_HOME=$WORK/home KAPPDIR=$BIN
mkdir -p -m 0700 "$TOVRI_HOME"
start_storage_server
touch "$STORE/log"
mkdir -p "$STORE/root/lead/sub" "$STORE/root/lead/q?r" "$STORE/root/important"
echo a >"$STORE/root/lead/a.txt"
echo x >"$STORE/root/lead/sub/x"
echo r >"$STORE/root/lead/q?r/r"
printf '%s' "twenty bytes of w..." >"$STORE/root/lead/w"
for name in 'w?x' 'w#x' 'a:b' 'a;b+c@d' 't~€'; do printf '%s\n' "$name" >"$STORE/root/lead/$name"; done
for f in a b c; do echo "important $f" >"$STORE/root/important/$f"; done
# (told from lead's a.txt by its time)
touch -d @1500000000 "$STORE/root/important/a"
# Every item below a folder: path, type, and a file's SHA-1.
items() {
  (cd "$1" && find . -mindepth 1 -printf '%P %y ' -exec sh -c '[ -f "$1" ] && sha1sum <"$1" || echo' _ {} \; | sort)
}
IMPORTANT=$(items "$STORE/root/important")
LEAD=$(items "$STORE/root/lead")
# lead/ as the server holds it, the master of the backups.
cp -a "$STORE/root/lead" "$WORK/lead"
engine() {
  timeout 120 "$ENGINE" --disable_ipc --initdir --allow_delete --cache_path "$WORK/cache" --max_retries 0 \
    --disable_retry_delay "$@"
}
# Each control file is new text, so that the server counts its faults'
# uses afresh.
RUN=0
redirect() {  # PATH DEPTH LOCATION
  RUN=$((RUN + 1))
  python3 -c '
import json, sys
print(json.dumps({"run": int(sys.argv[1]), "faults": [{"method": "PROPFIND", "path": sys.argv[2], "depth": sys.argv[3],
                                                     "times": 1, "action": "redirect", "location": sys.argv[4]}]}))' \
    "$RUN" "$@" >"$STORE/control"
}
# The requests after line MARK of the server's log: method and path as sent.
asked_since() {
  tail -n +"$(($1 + 1))" "$STORE/log" | python3 -c '
import json, sys
for e in map(json.loads, sys.stdin):
    print(e["method"], e["path"])'
}
# How many PROPFINDs of PATH came after line MARK.
asked_for() {
  asked_since "$1" | grep -cxF "PROPFIND $2" || true
}

# ---- a listing, or the root's fetch, redirected to another collection
# A refused restore starts from lead's files and one of its own in the
# folder refused, which lead/ lacks; all of them stay.
# the path redirected | the depth | its folder | the Location | the exit | the target named
while IFS='|' read -r folder depth local location code named; do
  [ -n "$folder" ] || continue
  if [ "$depth" = 0 ]; then
    what="'$folder' get attributes failed with the server redirected the request to another resource ($named)"
  else
    what="'$folder' directory listing failed with the server redirected the request to another collection ($named)"
  fi
  for run in restore backup; do
    name="$run, $folder redirected to $location"
    [ "$depth" = 1 ] || name="$run, the root's fetch redirected to $location"
    rm -rf "$WORK/restore" "$WORK/cache"
    if [ "$run" = restore ]; then
      cp -a "$STORE/root/lead" "$WORK/restore"
      echo mine >"$WORK/restore/$local/mine.txt"
      before=$(items "$WORK/restore")
      args=(-m "${STORE_URL}lead/" -s "$WORK/restore")
    else
      args=(-m "$WORK/lead/" -s "${STORE_URL}lead/")
    fi
    redirect "$folder" "$depth" "$location"
    mark=$(wc -l <"$STORE/log")
    set +e
    engine "${args[@]}" >"$WORK/out" 2>&1
    rc=$?
    set -e
    expect_eq "$rc" "$code" "$name: the run fails"
    expect --show "$WORK/out" "$name: the line names the target" grep -qF "$what" "$WORK/out"
    expect_eq "$(asked_for "$mark" "$named") $(asked_for "$mark" "$location")" "0 0" \
      "$name: the target is not asked for"
    expect_eq "$(asked_for "$mark" "$folder")" 1 "$name: $folder is asked for once"
    expect_eq "$(store_writes_below "$mark" "$folder")" "" "$name: nothing is sent into $folder or removed"
    expect_eq "$(items "$STORE/root/lead")" "$LEAD" "$name: lead/ on the server is as it was"
    expect_eq "$(items "$STORE/root/important")" "$IMPORTANT" "$name: important/ is as it was"
    [ "$run" = backup ] || expect_eq "$(items "$WORK/restore")" "$before" "$name: the folder keeps every file"
  done
done <<TABLE
/lead/|1|.|/important/|28|/important/
/lead/sub/|1|sub|/important/|12|/important/
/lead|0|.|/important/|28|/important/
/lead/sub/|1|sub|../other/|12|/lead/other/
/lead/|1|.|./sub/|28|/lead/sub/
/lead/q%3fr/|1|q?r|/lead/q?r/|12|/lead/q?r/
TABLE

# ---- a redirect to the collection itself
# the collection redirected | the target, written otherwise | how often the collection is asked for
while IFS='|' read -r folder target times; do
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
  expect_eq "$(asked_for "$mark" "$folder")" "$times" "$name: the redirect was answered"
done <<TABLE
/lead/|/lead|1
/lead/sub/|${STORE_URL}lead/%73ub/|1
/lead/sub/|/lead/sub|1
/lead/sub/|../sub/|2
/lead/|../lead/|2
TABLE

# ---- an attribute fetch (test-tool webdav stat)
dav() { "$TT" webdav "$@" --events </dev/null >"$WORK/out" 2>&1; }
# The result line's "key=value" for KEY.
field() { sed -n "s/^complete=.* $1=\([^ ]*\).*/\1/p" "$WORK/out"; }
# the object | the path it is asked at | the Location | the target a refusal names (empty: followed)
while IFS='|' read -r object asked location named; do
  [ -n "$object" ] || continue
  location=${location//@URL@/$STORE_URL}
  name="fetch of $object redirected to $location"
  redirect "$asked" 0 "$location"
  mark=$(wc -l <"$STORE/log")
  set +e
  dav stat "$STORE_URL" "lead/$object" --props
  rc=$?
  set -e
  if [ -z "$named" ]; then
    expect_eq "$(field code) $(field retry)" "0 1" "$name: a success"
    # the object's own size and time (not w's 20 bytes, nor important/a's time)
    expect --show "$WORK/out" "$name: the object's own attributes" awk -v path="lead/$object" \
      -v size="$(stat -c %s "$STORE/root/lead/$object")" -v time="$(stat -c %Y "$STORE/root/lead/$object")" \
      '$1 == "self" && $2 == path && $5 == size && $6 == time { found = 1 } END { exit !found }' "$WORK/out"
    expect_eq "$(asked_since "$mark" | tail -n 1)" "PROPFIND ${location#"${STORE_URL%/}"}" \
      "$name: the target is asked for as written"
    continue
  fi
  expect "$name: it fails" [ "$rc" != 0 ]
  expect_eq "$(field code) $(field retry) $(field event)" "-1 5 48049" "$name: not retried, notice 48049"
  expect --show "$WORK/out" "$name: no attributes of the target" ! grep -q '^self ' "$WORK/out"
  expect --show "$WORK/out" "$name: the reason names the target" grep -qF \
    "get attributes failed with the server redirected the request to another resource ($named)" "$WORK/out"
  expect_eq "$(asked_since "$mark")" "PROPFIND $asked" "$name: the target is not asked for"
done <<TABLE
a.txt|/lead/a.txt|/important/a|/important/a
a.txt|/lead/a.txt|@URL@lead/a.txt|
a.txt|/lead/a.txt|/lead/a%2etxt|
w?x|/lead/w%3fx|/lead/w?x|/lead/w?x
w?x|/lead/w%3fx|/lead/w%3Fx|
w#x|/lead/w%23x|/lead/w#x|/lead/w
a:b|/lead/a%3ab|/lead/a:b|
a;b+c@d|/lead/a%3bb%2bc%40d|/lead/a;b+c@d|
a:b|/lead/a%3ab|@URL@lead/a%3Ab|
t~€|/lead/t~%e2%82%ac|/lead/%74%7E%E2%82%AC|
TABLE
echo ok
