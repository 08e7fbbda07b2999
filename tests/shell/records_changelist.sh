#!/bin/bash
# Change lists made elsewhere: good lists read through, and values that a copy
# could not use are refused with a status (exit 1), never an abort.
. "$(dirname "$0")/lib.sh"

f=$WORK/changes.txt
$TT changelist write "$f" 0:10 10:5:100 +20:1 >/dev/null
expect_eq "$($TT changelist read "$f")" "$(printf '0 10 - more\n10 5 100 more\n20 1 - final\nend')" "good list"
expect_eq "$(stat -c %a "$f")" 600 "mode of a new list"

$TT changelist write "$f" >/dev/null
expect_eq "$($TT changelist read "$f")" "end" "empty list"

refused() {  # EXPECTED-OUTPUT CHANGE...
  local want=$1 rc=0 out
  shift
  $TT changelist write "$f" "$@" >/dev/null
  out=$($TT changelist read "$f") || rc=$?
  expect_eq "$rc" 1 "exit status for $*"
  expect_eq "$out" "$want" "output for $*"
}
refused "error: 3 22 Invalid length -5 at offset 0" 0:-5
refused "error: 3 22 Invalid length 0 at offset 7" 7:0
refused "error: 3 22 Negative offset -1" -1:5
refused "error: 3 22 Negative dump offset -3 at offset 0" 0:5:-3
refused "error: 3 22 Change at offset 5 overlaps the change before it, which ends at 10" 0:10 5:10
refused "error: 2 22 primary key invalid: \"12abc\" is not a number" 12abc:1
refused "error: 3 5 Failed to parse 12abc" 0:12abc
refused "error: 3 22 Extent at offset 9223372036854775807 with length 1 overflows" 9223372036854775807:1
echo "change lists: ok"
