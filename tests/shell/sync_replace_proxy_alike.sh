#!/bin/bash
# The replacement of a changed file on stores whose own words do not tell
# the moved file from the one it replaces: a stock Apache mod_dav that
# states no entity tag (FileETag None) with a new version of the same size
# and modification time (found by --check_hashes), and the same server
# behind a proxy that gives every object one entity tag (the new version's
# time differs: any time).  A plain replacement still succeeds on both; a
# MOVE answered 201 after the proxy deleted the temporary instead
# (tests/dav/fault_proxy.py, lose_source) leaves the earlier version under
# the file's name, and the run must not believe it: the file does not carry
# the mark the temporary was given; the run ends with errors (12), says
# why, and does not say the file synced; the next clean run mends the
# file, in runs that trust the manifest and in runs that list the backup.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/replace/common.sh"
replace_setup big
start_fault_proxy --no-etag

# faults EXTRA LOSE: the proxy's faults: EXTRA (the JSON of one, "" for
# none), and the lost move of the temporary when LOSE is 1.
faults() {
  local list=$1
  [ "$2" -eq 0 ] || list="${list:+$list, }{\"method\": \"MOVE\", \"path\": \"/dav/$TEMP\", \"action\": \"lose_source\"}"
  printf '{"faults": [%s]}\n' "$list" >"$PROXY/control"
}
# new_version TIME: m/big gets new bytes of the same size and the time TIME
new_version() {
  head -c $((1 << 20)) /dev/urandom >m/big
  touch -d "@$1" m/big
}

mkdir -p m
T=1600000000
new_version "$T"
# store NAME EXTRA SAME: the cases of one store, whose every run has the
# proxy's fault EXTRA; each new version keeps the time when SAME is 1.
store() {
  local store=$1 extra=$2 same=$3 mode name
  for mode in manifest listing; do
    RUN=(--master m --slave "$SLAVE" --cache_path "$WORK/cache.$store.$mode" --disable_retry_delay --check_hashes)
    [ "$mode" = listing ] || RUN+=(--manifest_mode input_output)
    name="$store, $mode"
    faults "$extra" 0
    engine "$name: first"
    expect_eq "$rc" 0 "$name: the first run: $(tail -3 "out.$name: first")"
    expect "$name: the first run: Apache holds the file" cmp m/big "$STORED/big"

    [ "$same" -eq 1 ] || T=$((T + 1))
    new_version "$T"
    engine "$name: replaced"
    expect_eq "$rc" 0 "$name: a replacement the proxy leaves alone: $(tail -3 "out.$name: replaced")"
    expect "$name: a replacement the proxy leaves alone: Apache holds the new version" cmp m/big "$STORED/big"
    [ -z "$extra" ] || expect "$name: the proxy gave every object one entity tag" grep -q '"action": "one_etag"' \
      "$PROXY/log"

    cp "$STORED/big" earlier
    [ "$same" -eq 1 ] || T=$((T + 1))
    new_version "$T"
    faults "$extra" 1
    engine "$name: lost"
    faults "$extra" 0
    expect_eq "$rc" 12 "$name: a lost move: the run ends with errors: $(tail -3 "out.$name: lost")"
    expect "$name: a lost move: the proxy lost the temporary" grep -q '"action": "lose_source"' "$PROXY/log"
    expect "$name: a lost move: the file keeps its last good version" cmp earlier "$STORED/big"
    expect --show "out.$name: lost" "$name: a lost move: the run does not say the file synced" \
      ! grep -q "Synced: modifying regular file big" "out.$name: lost"
    expect --show "out.$name: lost" "$name: a lost move: the run says why" grep -q \
      "The move of $TEMP over big was answered as done, but big does not carry the mark its temporary was given" \
      "out.$name: lost"
    engine "$name: next"
    expect_eq "$rc" 0 "$name: the next run: $(tail -3 "out.$name: next")"
    expect "$name: the next run mends the file" cmp m/big "$STORED/big"
    expect_eq "$(stray "$STORED")" "" "$name: no temporary is left"
    rm -f "$PROXY/log"
  done
}

store "no entity tag" "" 1
store "one entity tag" '{"method": "PROPFIND", "path": "/dav/", "action": "one_etag"}' 0
