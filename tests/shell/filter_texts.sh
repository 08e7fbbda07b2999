#!/bin/bash
# The filter text table: what each text configures (the six lines
# test-tool prints), and the engine refusing an unusable one with exit
# status 26 and "parse error".
. "$(dirname "$0")/lib.sh"

# filter text | the six lines, joined by ";"
while IFS='|' read -r spec expected; do
  [ -z "$spec$expected" ] && continue
  out=$("$TT" filter parse "$spec" | paste -sd';')
  expect_eq "$out" "$expected" "parse [$spec]"
done <<'TABLE'
|FilterOpMode = -1;Header Length = 0;Footer Length = 0;Footer Padding = , size = 0;Header Padding = , size = 0;Validate() returns 0
MODE=VHDX,VHDX_BLOCK_SIZE=1048576|FilterOpMode = 5;Header Length = 0;Footer Length = 0;Footer Padding = , size = 0;Header Padding = , size = 0;Validate() returns 1
mode=vhd|FilterOpMode = 4;Header Length = 0;Footer Length = 512;Footer Padding = , size = 0;Header Padding = , size = 0;Validate() returns 1
mode=pad_footer|FilterOpMode = -1;Header Length = 0;Footer Length = 0;Footer Padding = , size = 0;Header Padding = , size = 0;Validate() returns 0
mode=pad_footer,footer_length=4,footer_contents=AbCdEf|FilterOpMode = 1;Header Length = 0;Footer Length = 4;Footer Padding = abcd, size = 4;Header Padding = , size = 0;Validate() returns 1
mode=hnf,header_length=3,footer_length=2|FilterOpMode = 3;Header Length = 3;Footer Length = 2;Footer Padding = FF, size = 2;Header Padding = HHH, size = 3;Validate() returns 1
mode=nop,header_length=5|FilterOpMode = 0;Header Length = 0;Footer Length = 0;Footer Padding = , size = 0;Header Padding = HHHHH, size = 5;Validate() returns 1
mode=pad_header,header_length=x|FilterOpMode = -1;Header Length = 0;Footer Length = 0;Footer Padding = , size = 0;Header Padding = , size = 0;Validate() returns 0
mode=vhdx,vhdx_block_size=abc|FilterOpMode = 5;Header Length = 0;Footer Length = 0;Footer Padding = , size = 0;Header Padding = , size = 0;Validate() returns 1
mode = vhd|FilterOpMode = -1;Header Length = 0;Footer Length = 0;Footer Padding = , size = 0;Header Padding = , size = 0;Validate() returns 0
mode=vhd,mode=nop|FilterOpMode = 0;Header Length = 0;Footer Length = 0;Footer Padding = , size = 0;Header Padding = , size = 0;Validate() returns 1
mode=pad_footer,footer_length=8,header_length=2|FilterOpMode = 1;Header Length = 2;Footer Length = 8;Footer Padding = FFFFFFFF, size = 8;Header Padding = HH, size = 2;Validate() returns 1
mode=pad_footer,footer_length=-5|FilterOpMode = -1;Header Length = 0;Footer Length = 0;Footer Padding = , size = 0;Header Padding = , size = 0;Validate() returns 0
TABLE

# Through the engine's options: valid filter texts are taken, the others
# stop the engine with exit status 26.
for spec in "mode=vhd" "MODE=VHDX,VHDX_BLOCK_SIZE=1048576" "mode=hnf,header_length=3,footer_length=2" "mode=nop"; do
  "$TT" engine-config -m /src -s /dst --slave_filter "$spec" >"$WORK/out" || fail "[$spec] refused: $(head -3 "$WORK/out")"
  "$TT" engine-config -m /src -s /dst --master_filter "$spec" >"$WORK/out" || fail "master [$spec] refused"
done
for spec in "" "mode=pad_footer" "mode = vhd" "mode=pad_header,header_length=x" "mode=pad_footer,footer_length=-5" "mode=zip"; do
  for side in slave master; do
    set +e
    "$TT" engine-config -m /src -s /dst "--${side}_filter" "$spec" >"$WORK/out" 2>&1
    rc=$?
    set -e
    expect_eq "$rc" 26 "exit status of $side [$spec]"
    grep -qxF "Configuration error: ${side}_filter: parse error" "$WORK/out" || fail "$side [$spec]: $(head -3 "$WORK/out")"
  done
done
