#!/bin/bash
# A sub-file update shared by several threads (test-tool copy --helpers with
# parallel_intra_file_resync) against a remote store that applies delta
# patches sends what the same update in one thread sends: every range, the
# final one included, goes out as a patch against its stored signature, and
# the signatures it stores are the ones of the serial copy.
# Both runs start from the same slave and signature store.
. "$(dirname "$0")/lib.sh"
R=1048576
SIZE=$((9 * R + R / 2))
cd "$WORK" || fail "no work directory"
mkdir -p m s C
copy() {  # LOG HELPERS [ENGINE-OPTION...]
  local log=$1 helpers=$2
  shift 2
  "$TT" copy --remote --call-delay-ms 5 --helpers "$helpers" --write-log "$WORK/$log" m s f --buffer_size $R \
    --subfile_mode input_output --subfile_minsize 1 --cache_path C "$@" >"$WORK/out" 2>&1 ||
    fail "copy ($helpers helpers $*): $(cat "$WORK/out")"
  cmp -s m/f s/f || fail "copy ($helpers helpers $*) differs"
}
# the stored block signature of every range, as the store reads it back
signatures() {
  local o ops=()
  for ((o = 0; o < SIZE; o += R)); do ops+=(read m/f "$o"); done
  "$TT" sigcache C/subfile "${ops[@]}" || fail "reading the stored signatures"
}

head -c $SIZE /dev/urandom >m/f
copy first 0
[ "$(signatures | grep -c ' -> 0 offset=')" = 10 ] || fail "no block signatures after the first copy: $(signatures)"
cp -a s s.base && cp -a C C.base
stamp=1500000000

# one changed 4 KiB block in the first range, in the middle, in the final
# range (each run starts from the slave of the first copy)
while read -r what block; do
  head -c 4096 /dev/zero | tr '\0' "$what" | dd of=m/f bs=4096 seek="$block" conv=notrunc 2>/dev/null
  stamp=$((stamp + 1))
  touch -d "@$stamp" m/f
  rm -rf s C && cp -a s.base s && cp -a C.base C
  copy serial 0
  sort -n "$WORK/serial" >"$WORK/serial.sorted"
  grep -q " patch$" "$WORK/serial.sorted" || fail "no patch in the serial update ($what)"
  want=$(signatures)
  for helpers in 1 3; do
    rm -rf s C && cp -a s.base s && cp -a C.base C
    # parallel_disable_hash marks the writes of a copy that went parallel
    copy parallel "$helpers" --threads 4 --parallel_intra_file_resync --parallel_disable_hash
    grep -q " nohash$" "$WORK/parallel" || fail "the update did not go parallel ($what, $helpers helpers)"
    expect_eq "$(sed 's/ nohash$//' "$WORK/parallel" | sort -n)" "$(cat "$WORK/serial.sorted")" \
      "writes of the update in parallel ($what, $helpers helpers)"
    expect_eq "$(signatures)" "$want" "signatures stored in parallel ($what, $helpers helpers)"
  done
done <<'TABLE'
A 10
B 1200
E 2350
TABLE
exit 0
