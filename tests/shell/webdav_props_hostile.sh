#!/bin/bash
# Hostile multi-status bodies, streamed to the reader through a pipe with its
# address space held to 100 MB: entity expansion (a DOCTYPE), 10,000 nested
# elements and a 100 MB property value all end as a parse failure naming the
# bound, without an entry and without running out of memory.
. "$(dirname "$0")/lib.sh"
skip_under_sanitizer "the reader runs in 100 MB of address space; the address sanitizer reserves terabytes"
OPEN='<D:multistatus xmlns:D="DAV:"><D:response><D:href>/x</D:href><D:propstat><D:prop>'
laughs() {
  printf '<?xml version="1.0"?>\n<!DOCTYPE lolz [<!ENTITY lol "lol">'
  local i prev=lol
  for i in 1 2 3 4 5 6 7 8 9; do
    printf '<!ENTITY lol%s "%s">' "$i" "$(printf "&$prev;%.0s" 1 2 3 4 5 6 7 8 9 10)"
    prev=lol$i
  done
  printf ']>\n%s<p>&lol9;</p></D:prop></D:propstat></D:response></D:multistatus>' "$OPEN"
}
deep() {
  printf '%s' "$OPEN"
  printf '<a>%.0s' $(seq 10000)
}
huge() {
  printf '%s<big>' "$OPEN"
  head -c 100000000 /dev/zero | tr '\0' x
  printf '</big></D:prop></D:propstat></D:response></D:multistatus>'
}
for body in laughs:"document type" deep:"nests deeper" huge:"longer than 1048576"; do
  name=${body%%:*}
  set +e
  (
    ulimit -v 100000
    "$name" | timeout 60 "$TT" webdav-props read /dev/stdin >"$WORK/out" 2>"$WORK/err"
    exit "${PIPESTATUS[1]}"
  )
  rc=$?
  set -e
  expect_eq "$rc" 1 "$name: exit status ($(cat "$WORK/err"))"
  grep -q "parse failed: .*${body#*:}" "$WORK/err" || fail "$name: $(cat "$WORK/err")"
  [ ! -s "$WORK/out" ] || fail "$name: an entry was read: $(head -c 300 "$WORK/out")"
done
echo "webdav hostile bodies: ok"
