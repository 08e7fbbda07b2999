#!/bin/bash
# The version comparison that judges an upgrade at the daemon's start
# (test-tool versions LEFT RIGHT): fields compare as numbers, the side with
# more "."-separated fields wins an equal prefix, other separators go on
# comparing, text behind the last number counts for nothing when the other
# side has ended, leading blanks are skipped.
. "$(dirname "$0")/lib.sh"

while IFS='|' read -r left right want; do
  expect_eq "$("$TT" versions "$left" "$right")" "$want" "[$left] vs [$right]"
done <<'TABLE'
6.0.1610|6.0.1610|0
6.0.1610|6.0.1609|1
6.0.1610|6.0.1700|-1
6.1|6.0.1610|1
6.0|6.0.0|-1
10.0|9.9|1
6.0.1610||1
||0
1.|1.0|-1
1.2|1-2|1
1-2|1-3|-1
1a|1|0
 6.0|6.0|0
06.0|6.0|0
6.0.1609|6.0.1610|-1
TABLE
