#!/bin/bash
# A listing member whose name cannot be taken (the storage test server's
# listing of /flat/ with one more entry: a bad escape, "%zz", or a NUL
# byte, "%00") is left out of a restore from flat/ and a backup into it, and
# the run says so: it ends 11, a "Warning:" line names the member, no line
# says "Error:", and a restore brings back every other file.  Such runs used
# to end 0, as if nothing had been left out (the bad escape with an
# "Error:" line, the NUL byte with a notice alone).
. "$(dirname "$0")/lib.sh"
ENGINE=$BIN/TovriHarbor_Sync
export TOVRI_HOME=$WORK/home
mkdir -p -m 0700 "$TOVRI_HOME"
start_storage_server
# (files only: the fault's path is a prefix, so a folder below would get
# the entry too, as one of elsewhere)
mkdir -p "$STORE/root/flat"
echo one >"$STORE/root/flat/one"
echo two >"$STORE/root/flat/two"
cp -a "$STORE/root/flat" "$WORK/flat"

# the member's href | what the warning says of it
while IFS='|' read -r href why; do
  [ -n "$href" ] || continue
  printf '{"faults": [{"method": "PROPFIND", "path": "/flat/", "depth": "1", "action": "extra_entries", "hrefs": ["%s"]}]}' \
    "$href" >"$STORE/control"
  for run in restore backup; do
    name="$run, /flat/ listing $href"
    rm -rf "$WORK/restore" "$WORK/cache"
    if [ "$run" = restore ]; then args=(-m "${STORE_URL}flat/" -s "$WORK/restore"); else
      args=(-m "$WORK/flat/" -s "${STORE_URL}flat/")
    fi
    set +e
    timeout 120 "$ENGINE" --disable_ipc --initdir --cache_path "$WORK/cache" --max_retries 0 --disable_retry_delay \
      "${args[@]}" >"$WORK/out" 2>&1
    rc=$?
    set -e
    expect_eq "$rc" 11 "$name: the run ends with warnings"
    expect --show "$WORK/out" "$name: a warning names the member" \
      grep -qxE "Warning: KSyncError.cpp:[0-9]+ '/flat/' PROPFIND failed with $why \"$href\"" "$WORK/out"
    expect --show "$WORK/out" "$name: no line says Error:" ! grep -q '^Error:' "$WORK/out"
    [ "$run" = backup ] || expect "$name: every other file restored" diff -r "$STORE/root/flat" "$WORK/restore"
  done
done <<'TABLE'
/flat/bad%zz|URI with bad escape
/flat/n%00ul|a member's name that cannot be taken
TABLE
echo ok
