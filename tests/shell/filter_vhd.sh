#!/bin/bash
# A raw disk image copied to a local slave through the filter layer as a fixed
# VHD: the payload and its 512-byte footer, which qemu-img opens as the same
# disk and a master-side filter reads back as the raw disk; the footer's
# geometry and checksum; a second, unchanged run writes nothing; a footer of
# another creator is a filter mismatch and is rewritten, as is a slave image
# cut short.
. "$(dirname "$0")/lib.sh"
command -v qemu-img >/dev/null || skip "no qemu-img (qemu-utils)"
command -v xxd >/dev/null || skip "no xxd"
use_app_dir

mkdir "$WORK/master" "$WORK/slave"
head -c $((64 << 20)) /dev/urandom >"$WORK/master/disk.raw"
sync_vhd() { "$TT" filter sync -m "$WORK/master" -s "$WORK/slave" --slave_filter mode=vhd -- "$WORK/master/disk.raw" disk.vhd; }
vpc() { echo "driver=vpc,force_size_calc=current_size,file.filename=$WORK/slave/disk.vhd"; }

out=$(sync_vhd) || fail "first copy: $out"
expect_eq "$out" "$(printf 'slave nonexistent\nwritten 67108864')" "first copy"
expect_eq "$(stat -c %s "$WORK/slave/disk.vhd")" $((67108864 + 512)) "payload plus footer"
cmp -n 67108864 "$WORK/master/disk.raw" "$WORK/slave/disk.vhd" || fail "payload not in front"
info=$(qemu-img info --image-opts "$(vpc)")
echo "$info" | grep -q '^virtual size: 64 MiB (67108864 bytes)$' || fail "qemu-img info: $info"
out=$(qemu-img compare --image-opts "driver=raw,file.filename=$WORK/master/disk.raw" "$(vpc)") || fail "compare: $out"
expect_eq "$out" "Images are identical." "qemu-img compare"

# Read back on a master side, the image is the raw disk again.
"$TT" filter read -m "$WORK/slave" -s "$WORK/unused" --master_filter mode=vhd -- disk.vhd | cmp - "$WORK/master/disk.raw" ||
  fail "master side does not read the raw disk"

# Geometry (cylinders, heads, sectors per track) and the checksum rule.
geometry() {  # FOOTER-FILE
  local hex
  hex=$(xxd -s 56 -l 4 -p "$1")
  echo "$((16#${hex:0:4}))/$((16#${hex:4:2}))/$((16#${hex:6:2}))"
}
tail -c 512 "$WORK/slave/disk.vhd" >"$WORK/footer64"
expect_eq "$(geometry "$WORK/footer64")" "963/8/17" "geometry of 64 MiB"
"$TT" filter vhd-footer $((1 << 30)) >"$WORK/footer1g"
expect_eq "$(geometry "$WORK/footer1g")" "2080/16/63" "geometry of 1 GiB"
for f in footer64 footer1g; do
  python3 - "$WORK/$f" <<'PY' || fail "checksum of $f"
import sys
b = open(sys.argv[1], 'rb').read()
assert len(b) == 512 and b[:8] == b'conectix' and b[28:32] == b'thrr'
stored = int.from_bytes(b[64:68], 'big')
assert (stored + sum(b[:64]) + sum(b[68:])) & 0xFFFFFFFF == 0xFFFFFFFF
PY
done

# Unchanged: nothing written, the footer (time stamp, id) kept.
out=$(sync_vhd) || fail "second copy: $out"
expect_eq "$out" "$(printf 'slave compatible\nunchanged')" "second copy"
cmp "$WORK/footer64" <(tail -c 512 "$WORK/slave/disk.vhd") || fail "unchanged run changed the footer"

# Another creator: a filter mismatch; the copy lays the image out afresh.
printf 'qemu' | dd of="$WORK/slave/disk.vhd" bs=1 seek=$((67108864 + 28)) conv=notrunc status=none
out=$(sync_vhd) || fail "copy over another creator: $out"
expect_eq "$out" "$(printf 'slave incompatible\nfilter mismatch\nwritten 67108864')" "another creator"
expect_eq "$(tail -c 512 "$WORK/slave/disk.vhd" | head -c 32 | tail -c 4)" "thrr" "creator rewritten"

# Cut short (shorter than its footer, then shorter than the payload): rewritten.
for size in 100 $((1 << 20)); do
  truncate -s "$size" "$WORK/slave/disk.vhd"
  out=$(sync_vhd) || fail "copy over a cut image ($size): $out"
  expect_eq "$out" "$(printf 'slave incompatible\nfilter mismatch\nwritten 67108864')" "cut to $size"
  qemu-img compare --image-opts "driver=raw,file.filename=$WORK/master/disk.raw" "$(vpc)" >/dev/null ||
    fail "not the same disk after a rewrite of a cut image"
done
