#!/bin/bash
# Signature files through test-tool, checked byte by byte with Python's struct:
# the header and first block of a new file (mode 600 under umask 000), reads
# that round up and skip invalidated blocks, truncation, and a damaged header
# opened by path (deleted, not good).
. "$(dirname "$0")/lib.sh"

f=$WORK/one.sig
out=$(umask 000; $TT sigfile "$f" --create 4096 8 write 0 0102030405060708)
expect_eq "$out" $'good=1\nwrite 0 0102030405060708 -> 0' "create and write"
expect_eq "$(stat -c '%a %s' "$f")" "600 68" "mode and length"
python3 - "$f" <<'PY' || fail "layout of a new signature file"
import struct, sys, time
data = open(sys.argv[1], 'rb').read()
version, block, data_block, count, created = struct.unpack_from('<IIQQQ', data, 0)
assert (version, block, data_block, count) == (1, 140, 4096, 0), (version, block, data_block, count)
assert abs(time.time() - created) < 60, created
status, reserved, offset, length, written = struct.unpack_from('<IIQIQ', data, 32)
assert (status, reserved, offset, length) == (1, 0, 0, 8), (status, reserved, offset, length)
assert abs(time.time() - written) < 60, written
assert data[60:] == bytes(range(1, 9)), data[60:]
PY

# Three blocks in a file of data block size 4096 and signature size 124.
g=$WORK/three.sig
out=$($TT sigfile "$g" --create 4096 124 write 0 aa write 4096 bb write 8192 cc read 1 delete 4096 read 4096 \
      truncate 10000)
expect_eq "$out" $'good=1\nwrite 0 aa -> 0\nwrite 4096 bb -> 0\nwrite 8192 cc -> 0
read 1 -> 0 offset=4096 length=1 hex=bb\ndelete 4096 -> 0\nread 4096 -> 0 offset=8192 length=1 hex=cc
truncate 10000 -> 0' "three blocks"
expect_eq "$(stat -c %s "$g")" 544 "length after truncating at 10000"
expect_eq "$($TT sigfile "$g" read 4096)" $'good=1\nread 4096 -> -2' "nothing valid left above the cut"
expect_eq "$($TT sigfile "$g" read 0)" $'good=1\nread 0 -> 0 offset=0 length=1 hex=aa' "opened by path"

# A header whose version says 2: deleted when opened by path, not good.
python3 - "$g" <<'PY'
import struct, sys
with open(sys.argv[1], 'r+b') as f:
    f.write(struct.pack('<I', 2))
PY
expect_eq "$($TT sigfile "$g" read 0)" $'good=0\nread 0 -> -1' "version 2 opened by path"
[ ! -e "$g" ] || fail "a damaged signature file stays"
# Opened with sizes, a missing file is created afresh.
expect_eq "$($TT sigfile "$g" --create 4096 124 read 0)" $'good=1\nread 0 -> -2' "recreated"
expect_eq "$(stat -c %s "$g")" 32 "a new file holds its header only"
