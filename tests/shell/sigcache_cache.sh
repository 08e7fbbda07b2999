#!/bin/bash
# The signature cache through test-tool: replacement into the temporary cache
# (and its failure without one), the recently-used limit, directory deletes at
# component boundaries, item paths that climb out of the root, and many
# threads writing and reading back at once.
. "$(dirname "$0")/lib.sh"

root=$WORK/c/subfile/S
temp=$WORK/c/subfile_temp-99/S
mkdir -p "$root"
long=$(python3 -c "print('ab' * 1000)")
header_block_size() { python3 -c "import struct,sys; print(struct.unpack_from('<I', open(sys.argv[1],'rb').read(), 4)[0])" "$1"; }

# --- replacement: a 1000-byte signature at offset 0 over 8-byte ones
out=$($TT sigcache "$root" --temp "$temp" --infix subfile_temp-99 \
      write a/f 0 4096 1111111111111111 write a/f 4096 4096 2222222222222222 write a/f 0 4096 "$long" \
      read a/f 4096 open)
grep -qx "write a/f 0 4096 $long -> 0" <<<"$out" || fail "replacing write: $out"
grep -qx "read a/f 4096 -> 0 offset=4096 length=8 hex=2222222222222222" <<<"$out" || fail "old bytes: $out"
grep -qx "temp=a/f" <<<"$out" || fail "temporary entry: $out"
[ -f "$temp/a/f" ] || fail "old file in the temporary cache"
expect_eq "$(header_block_size "$root/a/f")" 1132 "block size of the new file"
expect_eq "$(stat -c %a "$root/a/f")" 600 "mode of the new file"
out=$($TT sigcache "$root" --temp "$temp" --infix subfile_temp-99 \
      write b 0 4096 1111111111111111 write b 0 4096 "$long" close b)
grep -qx "close b -> 0" <<<"$out" || fail "close: $out"
[ ! -e "$temp/b" ] || fail "close keeps the moved file"
# Without a temporary root the write fails and the old file stays.
out=$($TT sigcache "$root" --events write c 0 4096 1111111111111111 write c 0 4096 "$long")
grep -qx "write c 0 4096 $long -> -1" <<<"$out" || fail "replacement without temporary root: $out"
grep -q "CloneToTemporaryCache Missing temporary cache filepath 'c'" <<<"$out" || fail "debug line: $out"
expect_eq "$($TT sigfile "$root/c" read 0)" $'good=1\nread 0 -> 0 offset=0 length=8 hex=1111111111111111' \
  "the old file stays"

# --- the 101st item path evicts the least recently used
ops=()
for i in $(seq 0 100); do ops+=(write "i$i" 4096 4096 aa); done
out=$($TT sigcache "$root" "${ops[@]}" open)
open=$(grep '^open=' <<<"$out")
expect_eq "$(tr ',' '\n' <<<"${open#open=}" | wc -l)" 100 "open files"
grep -q ',i0,\|=i0,\|,i0$' <<<"$open" && fail "i0 still open"
[ -f "$root/i0" ] || fail "eviction touched a signature file"

# --- deleting a/b keeps a/bc open, and its file
out=$($TT sigcache "$root" write a/b/x 4096 4096 aa write a/bc 4096 4096 aa delete a/b open)
grep -qx "delete a/b -> 0" <<<"$out" || fail "delete a/b: $out"
grep -qx "open=a/bc" <<<"$out" || fail "a/bc dropped: $out"
[ ! -e "$root/a/b" ] && [ -f "$root/a/bc" ] || fail "files after delete a/b"

# --- item paths that climb out of the root
mkdir -p "$WORK/c/x" && echo keep > "$WORK/c/x/x" && echo keep > "$WORK/c/subfile/x"
before=$(cd "$WORK" && find . -path ./.pybin -prune -o -print | sort)
out=$($TT sigcache "$root" delete ../../x delete ../x 0 write ../x 0 4096 aa write a/../../x 4096 4096 aa)
expect_eq "$out" $'config -> 1\ndelete ../../x -> -1\ndelete ../x 0 -> -1\nwrite ../x 0 4096 aa -> -1
write a/../../x 4096 4096 aa -> -1' "refused item paths"
expect_eq "$(cd "$WORK" && find . -path ./.pybin -prune -o -print | sort)" "$before" "files outside the root"

# --- ten threads at once
mkdir "$WORK/stress"
out=$($TT sigcache-stress "$WORK/stress" --threads 10 --writes 1000 --items 150) || fail "stress: $out"
[[ "$out" =~ ^max_open=([0-9]+)\ lost=0\ torn=0\  ]] || fail "stress: $out"
[ "${BASH_REMATCH[1]}" -le 110 ] || fail "too many files open: $out"
