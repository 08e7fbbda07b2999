#!/bin/bash
# A store that removes a changed file and then refuses the move of its
# temporary for want of room (the fault proxy's lose_destination,
# tests/dav/fault_proxy.py) leaves the file's new data in the temporary
# alone; the run ends 12.  On the next run the store refuses again: that
# move, or every upload (507, a full store), with the master as it was or
# changed once more; or it refuses nothing, and the master no longer has
# the file.  After that run the store still holds a whole copy of the data
# of the first refused run, under the file's name or in its temporary: no
# run removes or writes over the only copy, and a run moves it under the
# file's name before it writes anything for the file (where the master is
# unchanged, that is the whole of it, and the run ends 0).  A run with room
# then makes the file the master's and leaves no temporary.  Against Apache
# and the storage test server behind the proxy, in runs that list the
# backup and in runs that trust the manifest.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/replace/common.sh"
replace_setup big
MIB=2
mkdir -p m
echo beside >m/other

# whether the store holds the data of the first refused run (file "kept")
# under the file's name or in its temporary
whole_copy() { cmp -s kept "$STORED/big" || cmp -s kept "$STORED/$TEMP"; }

# cases STORE: every case against the store behind the proxy (STORED its
# folder of files, PREFIX the slave's path on it)
cases() {
  local mode second master code name
  for mode in listing manifest; do
    RUN=(--master m --slave "$SLAVE" --cache_path "$WORK/cache.$1.$mode" --disable_retry_delay)
    [ "$mode" = listing ] || RUN+=(--manifest_mode input_output)
    # what the store refuses on the second run | the master then | its exit
    while IFS='|' read -r second master code; do
      name="$1, $mode, $second refused again, master $master"
      new_version
      engine "$name, before"
      expect_eq "$rc" 0 "$name: the run before: $(tail -3 "out.$name, before")"
      new_version
      cp m/big kept
      proxy_fault MOVE lose_destination
      engine "$name, first"
      rm -f "$PROXY/control"
      expect_eq "$rc" 12 "$name: the first refused run ends with errors: $(tail -3 "out.$name, first")"
      expect "$name: the first refused run leaves the new data in the temporary" cmp kept "$STORED/$TEMP"
      case $master in
        changed) new_version ;;
        gone) mv m/big big.away ;;
      esac
      case $second in
        move) proxy_fault MOVE lose_destination ;;
        upload) proxy_fault PUT refuse ;;
      esac
      engine "$name, second"
      rm -f "$PROXY/control"
      expect_eq "$rc" "$code" "$name: the second run's exit: $(tail -3 "out.$name, second")"
      expect "$name: after the second run the store holds a whole copy of the new data" whole_copy
      [ "$master" != gone ] || mv big.away m/big
      engine "$name, room"
      expect_eq "$rc" 0 "$name: the run with room: $(tail -3 "out.$name, room")"
      expect "$name: the run with room makes the file the master's" cmp m/big "$STORED/big"
      expect_eq "$(stray "$STORED")" "" "$name: the run with room leaves no temporary"
    done <<'TABLE'
move|as it was|12
move|changed|12
upload|as it was|0
upload|changed|12
nothing|gone|0
TABLE
  done
}

start_fault_proxy
PREFIX=/dav/
cases apache

start_storage_server
STORED=$STORE/root/s
mkdir -p "$STORED"
proxy_in_front "${STORE_URL%/}" s/
PREFIX=/s/
cases storage
exit 0
