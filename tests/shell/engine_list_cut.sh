#!/bin/bash
# A per-item list cut at its fire limit says so, on the console and in the
# sync log: with the synced-items notice limited to 5 lines a run (a private
# copy of the shipped output dictionary), a run that syncs 13 items shows 5
# "Synced" lines, then the note where the list stops, and before the run's
# summary the note that 8 lines were left out (5 + 8 being the summary's
# synced count).  A run within the limit has no note.
. "$(dirname "$0")/lib.sh"

ENGINE=$BIN/TovriHarbor_Sync
use_app_dir
python3 - "$APP/config/customer_output_dict.yaml" <<'PY' || fail "could not limit notice 237"
import sys
path = sys.argv[1]
text = open(path).read()
head = 'event_code: 237\nseverity: low\n'
assert text.count(head) == 1, "notice 237 not found"
open(path, "w").write(text.replace(head, head + 'max_fire_count: "5"\n'))
PY
cd "$WORK"
mkdir m small
for i in $(seq 1 12); do echo "$i" >"m/f$i"; done
for i in 1 2 3; do echo "$i" >"small/f$i"; done

CUT='List cut here: the list of synced items (event 237) shows only its first 5 lines; those left out are counted at the end of the run'

# run NAME MASTER: one run into a new slave, with a home of its own (the sync
# log is a daily file); its console and sync-log messages, without their
# source positions and times, in NAME.console and NAME.log.
run() {
  export TOVRI_HOME=$WORK/home-$1
  mkdir -p "$TOVRI_HOME"
  # One worker: the lines come in firing order, so the note's place is exact.
  "$ENGINE" --disable_ipc --threads 1 -m "$2" -s "slave-$1" --cache_path "cache-$1" >"$1.out" 2>&1 ||
    fail "$1: the run failed: $(tail -5 "$1.out")"
  sed 's/^[^ ]* //' "$1.out" >"$1.console"
  cat "$TOVRI_HOME"/Logs/sync-*.log | sed -n 's/^[0-9-]* [0-9:]* //p' >"$1.log"
}

# check NAME WHERE FILE: the cut list in FILE.
check() {
  local file=$3 synced
  expect_eq "$(grep -c '^Synced: ' "$file")" 5 "$1 $2: synced lines shown"
  # Where the list stops: the note follows its last line, and no line of it
  # comes after the note.
  expect_eq "$(grep -A1 '^Synced: ' "$file" | tail -n 1)" "$CUT" "$1 $2: the note follows the last synced line"
  expect_eq "$(sed -n "/^List cut here: /,\$p" "$file" | grep -c '^Synced: ')" 0 "$1 $2: no synced line after the note"
  expect_eq "$(grep -c '^List cut here: ' "$file")" 1 "$1 $2: one note where the list is cut"
  expect_eq "$(grep '^List cut: ' "$file")" \
    'List cut: the list of synced items (event 237) left out 8 lines after its first 5' "$1 $2: lines left out"
  expect_eq "$(grep -A1 '^List cut: ' "$file" | tail -n 1 | cut -d: -f1)" "Sync complete" \
    "$1 $2: the count comes right before the summary"
  synced=$(sed -n 's/^Sync complete: [0-9]* processed, \([0-9]*\) synced.*/\1/p' "$file")
  expect_eq "$synced" 13 "$1 $2: items synced"
}

run cut m
check cut console cut.console
check cut "sync log" cut.log

run within small
expect_eq "$(grep -c '^Synced: ' within.console)" 4 "within the limit: every synced line shown"
expect_eq "$(grep -c 'List cut' within.console within.log | tr '\n' ' ')" "within.console:0 within.log:0 " \
  "within the limit: no note"
echo "list cut: done"
