#!/bin/bash
# The move of a replacement's temporary over the file, refused for want of
# room (507 Insufficient Storage), on a stock Apache mod_dav behind the fault
# proxy (tests/dav/fault_proxy.py).  Where the file still stands as it was,
# the temporary is given back: the file keeps its earlier version and no
# temporary is left; so for a new file, where nothing stood.  Where the
# store removed the file before refusing the move (as a server that carries
# out a move over a file as a removal, then a rename), the temporary holds
# the only copy of the file on the store, and stays, holding the new data;
# also where other copies shared the store with it, after which a copy is
# otherwise tried again alone (writing its temporary anew).  Either way the
# run ends with errors (12), and the next run, with room, makes the file the
# master's and leaves no temporary; in runs that trust the manifest, as a
# job's do, and in runs that list the backup.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/replace/common.sh"
replace_setup big
start_fault_proxy

# a new version of the file beside it, copied in the same run
new_side() {
  head -c $((8 << 20)) /dev/urandom >m/side
  touch -d "@$((1600000000 + VERSION))" m/side
}
# The proxy's log lines from line MARK on, as "METHOD PATH STATUS ACTION".
requests_since() {
  tail -n +"$(($1 + 1))" "$PROXY/log" |
    python3 -c 'import json, sys; [print(e["method"], e["path"], e["status"], e["action"]) for e in map(json.loads, sys.stdin)]'
}

# a file left alone beside them: the backup never holds nothing
mkdir -p m
echo beside >m/other
for mode in manifest listing; do
  RUN=(--master m --slave "$SLAVE" --cache_path "$WORK/cache.$mode" --disable_retry_delay)
  [ "$mode" = listing ] || RUN+=(--manifest_mode input_output)
  while read -r case action beside; do
    name="$mode, $case${beside:+, $beside}"
    new_version
    # a new file: none on the store, nor in the manifest
    if [ "$case" = new ]; then
      mv m/big big.new
      engine "$name, before" --allow_delete
      mv big.new m/big
    else
      engine "$name, before"
    fi
    expect_eq "$rc" 0 "$name: the run before: $(tail -3 "out.$name, before")"
    [ -e "$STORED/big" ] && cp "$STORED/big" earlier
    new_version
    [ -z "$beside" ] || new_side
    printf '{"faults": [{"method": "MOVE", "path": "/dav/%s", "action": "%s", "status": 507}]}\n' "$TEMP" "$action" \
      >"$PROXY/control"
    mark=$(wc -l <"$PROXY/log")
    engine "$name"
    rm -f "$PROXY/control"
    requests_since "$mark" >requests
    expect_eq "$rc" 12 "$name: the run ends with errors: $(tail -3 "out.$name")"
    expect --show "out.$name" "$name: the store's refusal is said" grep -q "Insufficient Storage" "out.$name"
    expect --show requests "$name: the proxy refused the move" grep -q "^MOVE /dav/$TEMP 507 $action$" requests
    case $case in
      kept)
        expect "$name: the file keeps its earlier version" cmp earlier "$STORED/big"
        expect --show requests "$name: the temporary is given back" grep -q "^DELETE /dav/$TEMP 204 $" requests
        expect_eq "$(stray "$STORED")" "" "$name: no temporary is left"
        ;;
      new)
        expect "$name: no file stands at the name" test ! -e "$STORED/big"
        expect_eq "$(stray "$STORED")" "" "$name: no temporary is left"
        ;;
      lost)
        expect "$name: the store removed the file" test ! -e "$STORED/big"
        expect --show requests "$name: the temporary is not removed" ! grep -q "^DELETE /dav/$TEMP " requests
        expect "$name: the temporary holds the new version" cmp m/big "$STORED/$TEMP"
        ;;
    esac
    [ -z "$beside" ] || expect "$name: the file beside it is the master's" cmp m/side "$STORED/side"
    engine "$name, next"
    expect_eq "$rc" 0 "$name: the next run: $(tail -3 "out.$name, next")"
    expect "$name: the next run makes the file the master's" cmp m/big "$STORED/big"
    expect_eq "$(stray "$STORED")" "" "$name: the next run leaves no temporary"
  done <<'TABLE'
kept refuse
new refuse
lost lose_destination
lost lose_destination beside
TABLE
done
exit 0
