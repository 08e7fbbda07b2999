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
for f in a b c; do echo "$f" >"$STORE/root/important/$f"; done
# Every item below a folder: path, type, and a file's SHA-1.
items() {
  (cd "$1" && find . -mindepth 1 -printf '%P %y ' -exec sh -c '[ -f "$1" ] && sha1sum <"$1" || echo' _ {} \; | sort)
}
IMPORTANT=$(items "$STORE/root/important")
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
    set +e
    engine "${args[@]}" >"$WORK/out" 2>&1
    rc=$?
    set -e
    expect_eq "$rc" "$code" "$name: the run fails"
    expect --show "$WORK/out" "$name: a line names the collection" \
      grep -qxE "Warning: KWebDavOps.cpp:[0-9]+ The folder $folder could not be listed" "$WORK/out"
    expect --show "$WORK/out" "$name: a line says why" grep -qF \
      "'$folder' directory listing failed with the server answered with the entries of another collection (/important/)" \
      "$WORK/out"
    expect_eq "$(items "$STORE/root/important")" "$IMPORTANT" "$name: important/ is as it was"
    expect_eq "$(items "$STORE/root/lead/sub")" "$SUB" "$name: lead/sub/ is as it was"
    [ "$role" = slave ] || expect "$name: nothing of important/ restored" \
      eval '[ -z "$(find "$WORK/restore" -name a -o -name b -o -name c 2>/dev/null)" ]'
  done
done <<TABLE
/lead/|28
/lead/sub/|12
TABLE
echo ok
