#!/bin/bash
# Manifest keys: a store written with valid CRCs and digest whose keys are not
# canonical relative paths, or name one path twice, is refused when read, with
# the key in the error; the canonical form of the same tree reads back in path
# order.
. "$(dirname "$0")/lib.sh"

m=$WORK/pair_current.txt
bad() {  # EXPECTED-ERROR KEY...
  local expected=$1 out
  shift
  "$TT" manifest write "$m" "$@" >/dev/null 2>&1 || fail "writing $*"
  # The lines carry valid CRCs: only the keys are wrong.
  python3 - "$m" <<'PY' || fail "CRCs of $*"
import sys, zlib
for line in open(sys.argv[1], 'rb').read().decode().split('\n')[:-1]:
    body, crc = line.rsplit(',_internal_record_crc=', 1)
    assert int(crc, 16) == zlib.crc32((body + ',_internal_record_crc=00000000').encode()), line
PY
  out=$("$TT" manifest read "$m") && fail "keys $* were accepted: $out"
  expect_eq "$(tail -n1 <<<"$out")" "error: $expected" "keys $*"
}
invalid() { echo "2 22 primary key invalid: \"$1\" is not a canonical relative path: $2"; }

bad "$(invalid a//b 'empty component')" a//b a/ a/a a
bad "$(invalid a/ 'ends in /')" a/ a/a a
bad "$(invalid ../../etc/passwd 'component ..')" ../../etc/passwd
bad "$(invalid a/../b 'component ..')" a/../b
bad "$(invalid ./a 'component .')" ./a
bad "$(invalid a/./b 'component .')" a/./b
bad '2 22 primary key invalid: "/etc/passwd" is not a relative path' /etc/passwd
bad "3 22 $m had a twice" a/a a a
bad "3 22 $m had a before a/a" a a/a

# The canonical form of the same tree: read back whole, in path order.
"$TT" manifest write "$m" a/a a/b a >/dev/null 2>&1 || fail "writing the canonical tree"
out=$("$TT" manifest read "$m") || fail "canonical tree refused: $out"
expect_eq "$(sed -n 's/^{ type=file, path=\([^,]*\),.*/\1/p' <<<"$out" | tr '\n' ' ')" "a/a a/b a " "paths read back"
expect_eq "$(tail -n1 <<<"$out")" "trailer errors 0 warnings 0" "trailer of the canonical tree"
echo ok
