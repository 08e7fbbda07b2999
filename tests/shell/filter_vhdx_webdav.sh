#!/bin/bash
# A VHDX slave written through the filter layer to a stock Apache mod_dav:
# fetched back with curl, qemu-img finds it clean and the same disk as the
# raw master file.
. "$(dirname "$0")/lib.sh"
command -v qemu-img >/dev/null || skip "no qemu-img (qemu-utils)"
[ -x /usr/sbin/apache2 ] || skip "no Apache HTTP Server (apache2)"
command -v curl >/dev/null || skip "no curl"
use_app_dir
chmod 755 "$WORK"  # the server's workers run as another user when we are root
DAV=$WORK/apache
URL=$("$SRC/scripts/dav-apache" start "$DAV") || fail "dav-apache start"
trap '"$SRC/scripts/dav-apache" stop "$DAV"; rm -rf "$WORK"' EXIT

mkdir "$WORK/master"
head -c $((64 << 20)) /dev/urandom >"$WORK/master/disk.raw"
set +e
out=$("$TT" filter sync -m "$WORK/master" -s "$URL" --slave_filter mode=vhdx,vhdx_block_size=1048576 -- \
  "$WORK/master/disk.raw" disk.vhdx 2>&1)
rc=$?
set -e
[ "$rc" = 0 ] || fail "copy to WebDAV: $out"
curl -sf -o "$WORK/disk.vhdx" "${URL}disk.vhdx" || fail "fetch the image"
out=$(qemu-img check -f vhdx "$WORK/disk.vhdx" 2>&1) || fail "qemu-img check: $out"
echo "$out" | grep -q '^No errors were found on the image.$' || fail "qemu-img check: $out"
out=$(qemu-img compare -f raw -F vhdx "$WORK/master/disk.raw" "$WORK/disk.vhdx") || fail "compare: $out"
expect_eq "$out" "Images are identical." "qemu-img compare"
