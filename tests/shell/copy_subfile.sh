#!/bin/bash
# Sub-file updates against a remote store that applies delta patches
# (test-tool copy --remote): after one changed 4 KiB block of a 64 MiB file
# only a small delta goes out, the efficiency figure is high, the slave is
# cmp-equal with the hash of sha1sum and the block signatures are rewritten;
# a patch that fails, or a stored signature that cannot be loaded, sends its
# range whole in the same run, and damaged stored signatures do not damage
# the slave.  A new file copied in parallel by four threads to a slow
# remote store arrives whole, every byte written once, with the hash of
# sha1sum; writes that keep failing fail the copy (in one thread or four),
# and the next run mends it.
. "$(dirname "$0")/lib.sh"
R=1048576
SIZE=$((64 * R))
cd "$WORK" || fail "no work directory"
mkdir -p m s C
copy() {
  "$TT" copy --remote "$@" --buffer_size $R --subfile_mode input_output --cache_path C >"$WORK/out" 2>&1 ||
    fail "copy: $(cat "$WORK/out")"
}
field() { tr ' ' '\n' <"$WORK/out" | sed -n "s/^$1=//p" | head -1; }
change_block() {  # BLOCK-NUMBER LETTER
  head -c 4096 /dev/zero | tr '\0' "$2" | dd of=m/f bs=4096 seek="$1" conv=notrunc 2>/dev/null
  touch -d "@$((1500000000 + $1))" m/f
}

head -c $SIZE /dev/urandom >m/f
copy --write-log "$WORK/wl" m s f
cmp -s m/f s/f || fail "first copy differs"
sig=$(find C -type f -path '*subfile*' | head -1)
[ -n "$sig" ] || fail "no block signatures after the first copy"
before=$(sha1sum <"$sig")

change_block 1000 Z
copy --write-log "$WORK/wl" m s f
cmp -s m/f s/f || fail "sub-file update differs"
expect_eq "$(field hash)" "$(sha1sum <m/f | cut -d' ' -f1)" "hash after a sub-file update"
efficiency=$(field efficiency)
[ "$efficiency" -ge 95 ] || fail "efficiency $efficiency below 95"
uploaded=$(field uploaded)
[ "$uploaded" -lt $((SIZE / 20)) ] || fail "uploaded $uploaded of $SIZE"
grep -q " patch$" "$WORK/wl" || fail "no patch was sent"
[ "$(sha1sum <"$sig")" != "$before" ] || fail "block signatures not rewritten"

# the first patch fails: that range goes out whole, the slave still matches
change_block 3000 Y
copy --fail-patches 1 --write-log "$WORK/wl" m s f
cmp -s m/f s/f || fail "update with a failed patch differs"
expect_eq "$(head -1 "$WORK/wl")" "0 $R patch" "first write: the failed patch"
expect_eq "$(sed -n 2p "$WORK/wl")" "0 $R put" "the failed range sent whole"

# the first range's stored signature cannot be loaded (its rsync magic is
# gone): no delta for that range, it goes out whole in the same run
change_block 7 W
at=$(python3 -c 'import sys; print(open(sys.argv[1], "rb").read().find(b"rs\x017"))' "$sig")
[ "$at" -ge 0 ] || fail "no rsync signature in the store"
printf 'XX' | dd of="$sig" bs=1 seek="$at" conv=notrunc 2>/dev/null
copy --write-log "$WORK/wl" m s f
cmp -s m/f s/f || fail "update with an unloadable signature differs"
expect_eq "$(head -1 "$WORK/wl")" "0 $R put" "the range without a usable signature sent whole"
expect_eq "$(sed -n 2p "$WORK/wl")" "$R $R patch" "the next range patched"

# stored signatures damaged on disk: deltas made against them still rebuild
# the right bytes (the store checks each range's SHA-1), the slave matches
change_block 5000 X
head -c 2000 /dev/urandom | dd of="$sig" bs=1 seek=100000 conv=notrunc 2>/dev/null
copy --write-log "$WORK/wl" m s f
cmp -s m/f s/f || fail "update over damaged signatures differs"
expect_eq "$(field hash)" "$(sha1sum <m/f | cut -d' ' -f1)" "hash after an update over damaged signatures"

# a copy of a new file by four threads (helpers take shares); with
# parallel_disable_hash every write of a parallel copy asks the store not to
# hash, a copy that stays in one thread still asks it to; the copy's own hash
# is the file's either way
head -c $((9 * R + 7)) /dev/urandom >m/g
while read -r options helpers nohash; do
  [ "$options" = - ] && options=
  options=${options//,/ }
  rm -rf p && mkdir p
  # shellcheck disable=SC2086
  "$TT" copy --remote --call-delay-ms 5 --helpers "$helpers" --write-log "$WORK/wl" m p g --buffer_size $R --threads 4 \
    $options >"$WORK/out" 2>&1 || fail "copy ($options): $(cat "$WORK/out")"
  cmp -s m/g p/g || fail "copy ($options) differs"
  expect_eq "$(field hash)" "$(sha1sum <m/g | cut -d' ' -f1)" "hash of a copy ($options)"
  expect_eq "$(sort -n "$WORK/wl" | awk '$1 != end { print "gap at " end } { end = $1 + $2 } END { print end }')" \
    "$((9 * R + 7))" "ranges of a copy ($options)"
  [ "$nohash" = all ] && nohash=$(wc -l <"$WORK/wl")
  expect_eq "$(grep -c ' nohash$' "$WORK/wl" || true)" "$nohash" "writes without hashing ($options)"
done <<'TABLE'
--parallel_intra_file_initial 3 0
--parallel_intra_file_initial,--parallel_disable_hash 3 all
--parallel_disable_hash 0 0
TABLE

# writes that keep failing end the copy as failed, in one thread or four
# (no hang, nothing recorded as synced); the next run completes the file
for helpers in 0 3; do
  rm -rf p && mkdir p
  rc=0
  "$TT" copy --remote --call-delay-ms 5 --helpers $helpers --fail-writes 40:3 m p g --buffer_size $R --threads 4 \
    --parallel_intra_file_initial --disable_retry_delay >"$WORK/out" 2>&1 || rc=$?
  expect_eq "$rc" 2 "exit code of a copy whose writes fail ($helpers helpers)"
  expect_eq "$(field hash)" "not_calculated" "hash after failed writes ($helpers helpers)"
  "$TT" copy --remote --helpers $helpers m p g --buffer_size $R --threads 4 --parallel_intra_file_initial \
    >"$WORK/out" 2>&1 || fail "copy after failed writes ($helpers helpers): $(cat "$WORK/out")"
  cmp -s m/g p/g || fail "copy after failed writes ($helpers helpers) differs"
done
exit 0
