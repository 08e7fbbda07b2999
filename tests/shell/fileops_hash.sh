# Hashing through a session's reads against sha1sum; a file that shrank
# after its size was recorded ends the hash instead of reading forever.
. "$(dirname "$0")/lib.sh"

: >"$WORK/empty"
printf 'a' >"$WORK/one"
head -c 1048576 /dev/urandom >"$WORK/chunk"
head -c $((2 * 1048576 + 524288)) /dev/urandom >"$WORK/chunks"
truncate -s 3M "$WORK/sparse"
printf 'tail' >>"$WORK/sparse"

for f in empty one chunk chunks sparse; do
  out=$("$TT" fileops-hash "$WORK/$f") || fail "fileops-hash $f: $out"
  expect_eq "$out" "$(sha1sum <"$WORK/$f" | cut -d' ' -f1) $(stat -c %s "$WORK/$f")" "hash of $f"
done

out=$("$TT" fileops-hash "$WORK/chunks" 1000) || fail "fileops-hash of a prefix"
expect_eq "$out" "$(head -c 1000 "$WORK/chunks" | sha1sum | cut -d' ' -f1) 1000" "hash of the first 1000 bytes"

# The recorded size is larger than the file: the read past its end delivers
# nothing, and the hash fails at once (status -1, not retried, event 285001).
set +e
out=$(timeout 120 "$TT" fileops-hash "$WORK/chunks" -1 $((3 * 1048576))); rc=$?
set -e
expect_eq "$rc" 1 "exit status of a hash of a shrunk file"
expect_eq "$out" "failed -1 5 285001" "result of a hash of a shrunk file"
