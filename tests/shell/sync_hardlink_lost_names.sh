#!/bin/bash
# A hard-link group of three names (x1, d/x2, x3) gets new data while the
# store removes each file before it refuses the move of its temporary (the
# fault proxy's lose_destination, in front of the storage test server,
# which keeps links): two such runs end 12 and leave the new data in the
# temporaries alone.  The run with room then makes the group the source's,
# one name copied and the others linked to it, ends 0 and leaves none of
# the temporaries beside the names it linked; the next run finds nothing to
# do.  In runs that list the backup and in runs that trust the manifest.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/replace/common.sh"
replace_setup x1
start_storage_server
STORED=$STORE/root/s
mkdir -p "$STORED"
proxy_in_front "${STORE_URL%/}" s/
PREFIX=/s/

VERSION=0
version() {
  VERSION=$((VERSION + 1))
  head -c 300000 /dev/urandom >new
  cat new >m/x1
  rm new
  touch -d "@$((1600000000 + VERSION))" m/x1
}
synced() { sed -n 's/.*Sync complete: [0-9]* processed, \([0-9]*\) synced.*/\1/p' "out.$1"; }
inodes() { stat -c %i "$STORED/x1" "$STORED/d/x2" "$STORED/x3" 2>/dev/null | sort -u | wc -l; }

for mode in listing manifest; do
  name=$mode
  rm -rf m "${STORED:?}"/* "$WORK/cache"
  mkdir -p m/d
  echo beside >m/other
  version
  ln m/x1 m/d/x2
  ln m/x1 m/x3
  RUN=(--master m --slave "$SLAVE" --cache_path "$WORK/cache" --disable_retry_delay)
  [ "$mode" = listing ] || RUN+=(--manifest_mode input_output)
  engine "$name, before"
  expect_eq "$rc" 0 "$name: the run before: $(tail -3 "out.$name, before")"
  version
  proxy_fault MOVE lose_destination
  engine "$name, refused"
  expect_eq "$rc" 12 "$name: the first refused run: $(tail -3 "out.$name, refused")"
  engine "$name, refused again"
  rm -f "$PROXY/control"
  expect_eq "$rc" 12 "$name: the second refused run: $(tail -3 "out.$name, refused again")"
  expect "$name: the store holds the new data in a temporary" \
    sh -c 'for t in $(find "$1" -name "*.krand.*"); do cmp -s "$2" "$t" && exit 0; done; exit 1' sh "$STORED" m/x1
  engine "$name, room"
  expect_eq "$rc" 0 "$name: the run with room: $(tail -3 "out.$name, room")"
  for f in x1 d/x2 x3; do
    expect "$name: the run with room makes $f the source's" cmp m/x1 "$STORED/$f"
  done
  expect_eq "$(inodes)" 1 "$name: the three names are one file on the store"
  expect_eq "$(stray "$STORED")" "" "$name: the run with room leaves no temporary"
  engine "$name, again"
  expect_eq "$rc $(synced "$name, again")" "0 0" "$name: the next run: exit code, synced"
  expect_eq "$(stray "$STORED")" "" "$name: no temporary after the next run"
done
exit 0
