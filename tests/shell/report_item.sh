# Per-item notices as a run fires them, one row per notice: the code, then
# the fields (a file type as its English text, the deleted item's type as a
# number); the skipped-file totals that go with them.
. "$(dirname "$0")/lib.sh"

APP=$WORK/app
mkdir -p "$APP/config"
cp "$SRC"/config/*.yaml "$APP/config/"
export KAPPDIR=$APP
T=$'\t'

# CASE: expected rows (without the record line) | test-tool arguments
check() {
  local want=$1
  shift
  local got
  got=$("$TT" report item "$@" | grep -v '^record=')
  expect_eq "$got" "$want" "report item $*"
}

# Actions: 1 creating, 2 modifying, 4 skipping, 5 deleting, 6 syncing metadata.
# Reasons: 1 unsupported, 4 remote missing, 5 sizes differ, 11 unchanged, 12 excluded.
# Results: 1 not synced, 2 synced.
check "237${T}docs/a b.txt${T}regular file${T}creating${T}remote item did not exist${T}1200${T}M:aa S:aa
skipped_files=0 skipped_bytes=0" file 1 4 2 "docs/a b.txt" --master 1200:aa --slave 1200:aa
check "241${T}old.txt${T}5${T}remote item did not exist${T}5000
skipped_files=0 skipped_bytes=0" file 5 4 2 old.txt --slave 5000:bb
check "241${T}olddir${T}2${T}item excluded${T}0
skipped_files=0 skipped_bytes=0" directory 5 12 2 olddir --slave 0:
check "236${T}pipe${T}FIFO
skipped_files=0 skipped_bytes=0" fifo 4 1 1 pipe
check "238${T}x.tmp${T}regular file${T}item excluded${T}42
skipped_files=1 skipped_bytes=42" file 4 12 1 x.tmp --master 42:
check "239${T}big${T}regular file${T}modifying${T}sizes differ (hash_source_master list)${T}9${T}M:m S:s
skipped_files=0 skipped_bytes=0" file 2 5 1 big --master 9:m --slave 3:s --attr hash_source_master=list
check "240${T}l${T}shortcut${T}4${T}<no hash>
skipped_files=0 skipped_bytes=0" symlink 6 3 2 l --master 4:
# Unchanged items: nothing, unless the run is verbose (then also the debug line).
check "skipped_files=0 skipped_bytes=0" file 4 11 2 same --master 7:h
check "238${T}same${T}regular file${T}item is unchanged${T}7
0${T}same skipping item is unchanged
skipped_files=0 skipped_bytes=0" --verbose file 4 11 2 same --master 7:h

# The record's own text.
expect_eq "$("$TT" report item file 2 5 2 f --attr b=2 --attr a=1 | head -n1)" \
  "record={ type=regular file, action=modifying, reason=sizes differ, result=synced, attributes={ a=1, b=2 } }" "record"
echo ok
