# Client-used accounting of sparse files made with truncate and a few written
# blocks, against an independent byte-wise count.
. "$(dirname "$0")/lib.sh"

# The count of a copy to storage that skips all-zero blocks: every block with
# a non-zero byte, and a short last block whose length is not a whole number
# of 8-byte words, whatever it holds.
expected() {
  python3 - "$1" "$2" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
b = int(sys.argv[2])
used = 0
for at in range(0, len(data), b):
    block = data[at:at + b]
    if any(block) or len(block) % 8:
        used += 1
print(0, b, used * b)
PY
}

check() {
  local file=$1 block=$2 out
  out=$("$TT" fileops-client-used "$file" "$block") || fail "fileops-client-used $file $block"
  expect_eq "$out" "$(expected "$file" "$block")" "client used of $(basename "$file") in blocks of $block"
}

# 16 blocks and a tail of 100 bytes (not whole words: it counts), data in
# blocks 1, 5 and 14.
truncate -s $((16 * 4096 + 100)) "$WORK/tail100"
for b in 1 5 14; do
  printf 'written' | dd of="$WORK/tail100" bs=1 seek=$((b * 4096 + 17)) conv=notrunc status=none
done
check "$WORK/tail100" 4096
expect_eq "$("$TT" fileops-client-used "$WORK/tail100" 4096)" "0 4096 16384" "three blocks and the tail"

# A tail of 104 zero bytes (whole words: it does not count), data at the very
# end of block 0 and the very start of block 9.
truncate -s $((12 * 4096 + 104)) "$WORK/tail104"
printf 'x' | dd of="$WORK/tail104" bs=1 seek=4095 conv=notrunc status=none
printf 'y' | dd of="$WORK/tail104" bs=1 seek=$((9 * 4096)) conv=notrunc status=none
check "$WORK/tail104" 4096
expect_eq "$("$TT" fileops-client-used "$WORK/tail104" 4096)" "0 4096 8192" "two blocks"

# A larger hole with scattered data, in blocks of 64 KiB.
truncate -s 16M "$WORK/big"
for mb in 3 7 11 15; do
  head -c 3000 /dev/urandom | dd of="$WORK/big" bs=1M seek=$mb conv=notrunc status=none
done
check "$WORK/big" 65536

# Without a block size every byte counts; writes not aligned to the blocks
# make the count invalid.
expect_eq "$("$TT" fileops-client-used "$WORK/tail100" 0)" "0 -1 $(stat -c %s "$WORK/tail100")" "no block size"
expect_eq "$("$TT" fileops-client-used "$WORK/tail100" 4096 5000)" "-2 -1 -1" "unaligned writes"
expect_eq "$("$TT" fileops-client-used "$WORK/tail100" 4100)" "-2 -1 -1" "block size not whole words"
: >"$WORK/empty"
expect_eq "$("$TT" fileops-client-used "$WORK/empty" 4096)" "-1 -1 -1" "nothing written"
