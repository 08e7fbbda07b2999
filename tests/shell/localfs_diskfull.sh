#!/bin/bash
# A write that does not fit on its file system is reported as a failed write
# or close, never as success: a 1 MiB tmpfs takes 3 MiB of data.
. "$(dirname "$0")/lib.sh"
MNT=$WORK/small
mkdir "$MNT"
if ! mount -t tmpfs -o size=1m tmpfs "$MNT" 2>"$WORK/mount.err"; then
  skip "cannot mount a small tmpfs ($(cat "$WORK/mount.err"))"
fi
trap 'umount "$MNT" 2>/dev/null; rm -rf "$WORK"' EXIT
head -c $((3 * 1024 * 1024)) /dev/urandom >"$WORK/big"
for chunk in 3145728 65536; do
  if "$TT" localfs "$MNT" put "big$chunk" "$WORK/big" "$chunk" >"$WORK/out" 2>&1; then
    fail "a full disk reported success (chunk $chunk): $(cat "$WORK/out")"
  fi
  # 174000 + the offset of ENOSPC ("write file")
  grep -q 'result status=-1 suggest=5 event=174' "$WORK/out" || fail "not a failed write (chunk $chunk): $(cat "$WORK/out")"
  grep -q 'No space left on device' "$WORK/out" || fail "not ENOSPC (chunk $chunk): $(cat "$WORK/out")"
  rm -f "$MNT/big$chunk"
done
echo "localfs disk full: ok"
