#!/bin/bash
# A listing answered with the entries of another collection (the storage
# test server answering for /lead/, or for /lead/sub/, with important/'s
# entries, as a server that read the path as important/ would) fails: a
# restore from lead/ and a backup into it (--allow_delete) end 28 when the
# collection is the run's root (the engine's exit for a root it cannot
# read) and 12 when it is a folder below, with a line naming the
# collection and one saying why; nothing of important/ is restored, and
# neither important/ nor the collection is written or removed.  Such an
# answer used to be taken for an empty collection: the restore ended 0
# with nothing restored, the backup sent every file again.
# So does an answer that names the collection among other entries: the
# parent's listing (which names it as a member), the listing of the run's
# root for the root, the collection's own entry with another collection's
# entries, or with a name below one of its members.  A restore into a
# folder that holds the collection's files keeps them all, a restore into
# an empty folder brings back nothing of the collection, a backup writes
# nothing into it, none ends 0 or asks for the collection twice; the line
# names an entry of the answer that is neither the collection nor one of
# its members.  Those answers
# used to be taken for an empty collection too (the entries not ours
# dropped): the restore deleted the folder's files and ended 0.
. "$(dirname "$0")/lib.sh"
ENGINE=$BIN/TovriHarbor_Sync
export TOVRI_HOME=$WORK/home
mkdir -p -m 0700 "$TOVRI_HOME"
mkdir -p "$WORK/tree/sub"
echo "the master's report" >"$WORK/tree/report.txt"
echo x >"$WORK/tree/sub/x"
start_storage_server
mkdir -p "$STORE/root/lead/sub" "$STORE/root/important"
echo x >"$STORE/root/lead/sub/x"
echo y >"$STORE/root/lead/sub/y"
echo a >"$STORE/root/lead/a.txt"
for f in a b c; do echo "$f" >"$STORE/root/important/$f"; done
# Every item below a folder: path, type, and a file's SHA-1.
items() {
  (cd "$1" && find . -mindepth 1 -printf '%P %y ' -exec sh -c '[ -f "$1" ] && sha1sum <"$1" || echo' _ {} \; | sort)
}
IMPORTANT=$(items "$STORE/root/important")
# lead/ as the store holds it: the master of the backups below and the
# folder that a restore into a full folder starts from.
cp -a "$STORE/root/lead" "$WORK/lead"
LEAD=$(items "$WORK/lead")
SUB=$(items "$STORE/root/lead/sub")
{
  printf '<?xml version="1.0" encoding="utf-8"?>\n<D:multistatus xmlns:D="DAV:">\n'
  printf '<D:response><D:href>/important/</D:href><D:propstat><D:prop><D:resourcetype><D:collection/>'
  printf '</D:resourcetype></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>\n'
  for f in a b c; do
    printf '<D:response><D:href>/important/%s</D:href><D:propstat><D:prop><D:resourcetype/>' "$f"
    printf '<D:getcontentlength>2</D:getcontentlength></D:prop><D:status>HTTP/1.1 200 OK</D:status>'
    printf '</D:propstat></D:response>\n'
  done
  printf '</D:multistatus>\n'
} >"$WORK/foreign.xml"
engine() {
  timeout 120 "$ENGINE" --disable_ipc --initdir --allow_delete --cache_path "$WORK/cache" --max_retries 0 \
    --disable_retry_delay "$@"
}
# listing_fails NAME FOLDER CODE HREF WHY ARGS...: the engine run with ARGS
# (its output in $WORK/out) ends CODE, a line names FOLDER as not listed,
# and a line says the answer held the entries of another collection, naming
# HREF (the check WHY).
listing_fails() {
  local name=$1 folder=$2 code=$3 href=$4 why=$5 rc
  shift 5
  set +e
  engine "$@" >"$WORK/out" 2>&1
  rc=$?
  set -e
  expect_eq "$rc" "$code" "$name: the run fails"
  expect --show "$WORK/out" "$name: a line names the collection" \
    grep -qxE "Warning: KWebDavOps.cpp:[0-9]+ The folder $folder could not be listed" "$WORK/out"
  expect --show "$WORK/out" "$name: $why" grep -qF \
    "'$folder' directory listing failed with the server answered with the entries of another collection ($href)" \
    "$WORK/out"
}

# the collection answered for | the exit
while IFS='|' read -r folder code; do
  [ -n "$folder" ] || continue
  printf '{"faults": [{"method": "PROPFIND", "path": "%s", "depth": "1", "action": "body", "file": "%s"}]}' \
    "$folder" "$WORK/foreign.xml" >"$STORE/control"
  for role in master slave; do
    name="$role, $folder answered for important/"
    if [ "$role" = slave ]; then args=(-m "$WORK/tree/" -s "${STORE_URL}lead/"); else
      args=(-m "${STORE_URL}lead/" -s "$WORK/restore")
    fi
    rm -rf "$WORK/restore"
    listing_fails "$name" "$folder" "$code" /important/ "a line says why" "${args[@]}"
    expect_eq "$(items "$STORE/root/important")" "$IMPORTANT" "$name: important/ is as it was"
    expect_eq "$(items "$STORE/root/lead/sub")" "$SUB" "$name: lead/sub/ is as it was"
    [ "$role" = slave ] || expect "$name: nothing of important/ restored" \
      eval '[ -z "$(find "$WORK/restore" -name a -o -name b -o -name c 2>/dev/null)" ]'
  done
done <<TABLE
/lead/|28
/lead/sub/|12
TABLE

# A multi-status answer of one entry per href (one ending in "/" is a
# collection, any other a file of two bytes).
answer() {
  printf '<?xml version="1.0" encoding="utf-8"?>\n<D:multistatus xmlns:D="DAV:">\n'
  for href in "$@"; do
    printf '<D:response><D:href>%s</D:href><D:propstat><D:prop>' "$href"
    if [ "${href%/}" != "$href" ]; then printf '<D:resourcetype><D:collection/></D:resourcetype>'; else
      printf '<D:resourcetype/><D:getcontentlength>2</D:getcontentlength>'
    fi
    printf '</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>\n'
  done
  printf '</D:multistatus>\n'
}
# How many listings of PATH (a depth-1 PROPFIND) came after line MARK.
listings_of() {
  tail -n +"$(($1 + 1))" "$STORE/log" | python3 -c '
import json, sys
print(sum(1 for e in map(json.loads, sys.stdin)
          if e["method"] == "PROPFIND" and e["path"] == sys.argv[1] and e["headers"].get("Depth") == "1"))' "$2"
}

# the collection listed | the exit | the entry the line names | the answer's hrefs
while IFS='|' read -r folder code named hrefs; do
  [ -n "$folder" ] || continue
  rm -rf "$STORE/root/lead" && cp -a "$WORK/lead" "$STORE/root/lead"
  # shellcheck disable=SC2086 # the hrefs are words
  answer $hrefs >"$WORK/answer.xml"
  printf '{"faults": [{"method": "PROPFIND", "path": "%s", "depth": "1", "action": "body", "file": "%s"}]}' \
    "$folder" "$WORK/answer.xml" >"$STORE/control"
  for run in "restore into lead's files" "restore into an empty folder" backup; do
    name="$folder answered with $hrefs, $run"
    # each run from scratch: no manifest of an earlier one
    rm -rf "$WORK/restore" "$WORK/cache"
    case $run in
      backup) args=(-m "$WORK/lead/" -s "${STORE_URL}lead/") ;;
      restore\ into\ an*) args=(-m "${STORE_URL}lead/" -s "$WORK/restore") ;;
      *) cp -a "$WORK/lead" "$WORK/restore" && args=(-m "${STORE_URL}lead/" -s "$WORK/restore") ;;
    esac
    mark=$(wc -l <"$STORE/log")
    listing_fails "$name" "$folder" "$code" "$named" "the line names an entry not of the collection" "${args[@]}"
    expect_eq "$(items "$STORE/root/lead")" "$LEAD" "$name: lead/ on the server is as it was"
    expect_eq "$(items "$STORE/root/important")" "$IMPORTANT" "$name: important/ is as it was"
    expect_eq "$(store_writes_below "$mark" "$folder")" "" "$name: nothing is sent into $folder or removed"
    expect_eq "$(listings_of "$mark" "$folder")" 1 "$name: $folder is asked for once"
    case $run in
      backup) ;;
      restore\ into\ an*)
        # Nothing below the collection's folder (which the engine makes
        # before it lists the collection, as for any folder).
        below=$WORK/restore${folder#/lead}
        expect "$name: nothing of $folder restored" \
          eval '[ -z "$(find "$below" -mindepth 1 2>/dev/null)" ]'
        ;;
      *) expect_eq "$(items "$WORK/restore")" "$LEAD" "$name: the folder keeps every file" ;;
    esac
  done
done <<TABLE
/lead/sub/|12|/lead/|/lead/ /lead/a.txt /lead/sub/
/lead/|28|/|/ /lead/ /important/
/lead/sub/|12|/important/a|/lead/sub/ /important/a /important/b /important/c
/lead/sub/|12|/lead/sub/deep/z|/lead/sub/deep/z /lead/sub/
TABLE
echo ok
