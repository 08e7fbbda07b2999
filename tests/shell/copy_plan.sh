#!/bin/bash
# The ranges a copy moves, pass by pass: sequential passes cut at read-size
# boundaries and at stored signatures, change records split at the read
# size, patch passes of at most patch_extents ranges, and a change list that
# leaves the file turned into a whole-file copy.
. "$(dirname "$0")/lib.sh"
cd "$WORK"

r=4096
expect_eq "$($TT copy-plan $((4 * r + 7)) $r --start 1000)" \
  "$(printf '1 1000 3096\n2 4096 4096\n3 8192 4096\n4 12288 4096\n5 16384 7 final')" "start 1000 on 4r + 7"

expect_eq "$($TT copy-plan $((3 * r)) $r --sig $((r + 1000)))" \
  "$(printf '1 0 4096\n2 4096 1000\n3 5096 3096\n4 8192 4096 final')" "signature at r + 1000"

mib=1048576
$TT changelist write three $((2 * mib)):$((3 * mib)) >/dev/null
expect_eq "$($TT copy-plan $((8 * mib)) $mib --changelist three)" \
  "$(printf '1 2097152 1048576\n2 3145728 1048576\n3 4194304 1048576 final')" "3 MiB change at 1 MiB reads"

$TT changelist write small 0:100 1000:100 2000:100 3000:100 4000:100 5000:100 >/dev/null
expect_eq "$($TT copy-plan 10000 $r --changelist small --patch-extents 2)" \
  "$(printf '1 0 100\n2 1000 100\n2 2000 100\n3 3000 100\n3 4000 100\n4 5000 100 final')" "patch_extents 2"

# Without patching, one range a pass.
expect_eq "$($TT copy-plan 10000 $r --changelist small | cut -d' ' -f1 | uniq -d)" "" "one range a pass"

$TT changelist write outside 0:100 9950:100 >/dev/null
expect_eq "$($TT copy-plan 10000 $r --changelist outside)" \
  "$(printf '1 0 4096\n2 4096 4096\n3 8192 1808 final')" "change list past the end"

expect_eq "$($TT copy-plan 0 $r)" "1 0 0 final" "empty file"
echo "copy plan: ok"
