#!/bin/bash
# A raw disk image copied to a local slave through the filter layer as VHDX,
# with 1 MiB and 32 MiB blocks, for payloads of 64 MiB and 64 MiB + 512:
# qemu-img finds the image clean and the same disk; the header region is
# 0x400000 bytes with every block fully present right behind it; a second run
# keeps the header (its random GUIDs), also when the payload changed in place;
# a master side reads the image back as the raw disk.
. "$(dirname "$0")/lib.sh"
command -v qemu-img >/dev/null || skip "no qemu-img (qemu-utils)"
use_app_dir

mkdir "$WORK/master" "$WORK/slave"
head -c $((64 << 20)) /dev/urandom >"$WORK/master/d64"
cp "$WORK/master/d64" "$WORK/master/d64p"
head -c 512 /dev/urandom >>"$WORK/master/d64p"

for block in 1048576 33554432; do
  for disk in d64 d64p; do
    name=$disk-$block.vhdx
    spec="mode=vhdx,vhdx_block_size=$block"
    size=$(stat -c %s "$WORK/master/$disk")
    out=$("$TT" filter sync -m "$WORK/master" -s "$WORK/slave" --slave_filter "$spec" -- "$WORK/master/$disk" "$name") ||
      fail "copy $name: $out"
    expect_eq "$out" "$(printf 'slave nonexistent\nwritten %s' "$size")" "copy $name"
    out=$(qemu-img check -f vhdx "$WORK/slave/$name" 2>&1) || fail "qemu-img check $name: $out"
    echo "$out" | grep -q '^No errors were found on the image.$' || fail "qemu-img check $name: $out"
    out=$(qemu-img compare -f raw -F vhdx "$WORK/master/$disk" "$WORK/slave/$name") || fail "compare $name: $out"
    expect_eq "$out" "Images are identical." "compare $name"
    python3 - "$WORK/slave/$name" "$size" "$block" <<'PY' || fail "layout of $name"
import sys
path, size, block = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
data = open(path, 'rb').read()
le = lambda at, n: int.from_bytes(data[at:at + n], 'little')
header = 0x400000
assert le(0x100030, 8) == header, hex(le(0x100030, 8))
assert le(0x210008, 8) == size
blocks = (size + block - 1) // block
assert len(data) == header + blocks * block, len(data)
ratio = (512 << 23) // block
entries = {i + i // ratio: 6 | (header + i * block) for i in range(blocks)}
for k in range((header - 0x300000) // 8):
    assert le(0x300000 + 8 * k, 8) == entries.get(k, 0), k
PY
  done
done

# Read back on a master side, each image is its raw disk again.
"$TT" filter read -m "$WORK/slave" -s "$WORK/unused" --master_filter mode=vhdx -- d64p-33554432.vhdx |
  cmp - "$WORK/master/d64p" || fail "master side does not read the raw disk"

# A second run: nothing written, the header kept byte for byte.
name=d64-1048576.vhdx
sync1() { "$TT" filter sync -m "$WORK/master" -s "$WORK/slave" --slave_filter mode=vhdx,vhdx_block_size=1048576 -- "$WORK/master/d64" "$name"; }
head -c $((0x400000)) "$WORK/slave/$name" >"$WORK/header"
out=$(sync1) || fail "second copy: $out"
expect_eq "$out" "$(printf 'slave compatible\nunchanged')" "second copy"
cmp "$WORK/header" <(head -c $((0x400000)) "$WORK/slave/$name") || fail "unchanged run changed the header"
# A changed payload of the same length is written in place under the same header.
printf 'changed' | dd of="$WORK/master/d64" bs=1 seek=5000 conv=notrunc status=none
out=$(sync1) || fail "copy of a changed payload: $out"
expect_eq "$out" "$(printf 'slave compatible\nrewritten 67108864')" "changed payload"
cmp "$WORK/header" <(head -c $((0x400000)) "$WORK/slave/$name") || fail "rewrite changed the header"
qemu-img compare -f raw -F vhdx "$WORK/master/d64" "$WORK/slave/$name" >/dev/null || fail "changed payload not copied"

# A payload that VHDX cannot hold: the generation's error, nothing written.
set +e
out=$("$TT" filter vhdx-header 1000 1048576); rc=$?
set -e
expect_eq "$rc" 1 "exit status of a refused header"
expect_eq "$out" "VhdxHeader: invalid image size 1000" "refused header"
head -c 1000 /dev/urandom >"$WORK/master/odd"
set +e
out=$("$TT" filter sync -m "$WORK/master" -s "$WORK/slave" --slave_filter mode=vhdx -- "$WORK/master/odd" odd.vhdx); rc=$?
set -e
expect_eq "$rc" 1 "exit status of an odd payload"
expect_eq "$out" "$(printf 'slave nonexistent\nwrite failed: 247022 VhdxHeader: invalid image size 1000')" "odd payload"
[ ! -e "$WORK/slave/odd.vhdx" ] || fail "an odd payload left a file"
