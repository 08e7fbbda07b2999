#!/bin/bash
# Property updates written by test-tool match their golden files byte for
# byte, and each is a well-formed XML document (xmllint).
. "$(dirname "$0")/lib.sh"
G=$SRC/tests/data/webdav
command -v xmllint >/dev/null || fail "xmllint is missing (scripts/install-deps)"
eleven=("meta=v2:a=1" "meta=xattr:user.b=2" "meta=vmdk:c=3")
for i in 1 2 3 4 5 6 7 8; do eleven+=("meta=urn:example:space$i:p=v$i"); done
check() {
  local golden=$1
  shift
  "$TT" webdav-props proppatch "$@" >"$WORK/out" || fail "$golden: test-tool failed"
  cmp "$WORK/out" "$G/$golden" || fail "$golden differs: $(cat "$WORK/out")"
  if [ -s "$WORK/out" ]; then
    xmllint --noout "$WORK/out" 2>"$WORK/lint" || fail "$golden is not well formed: $(cat "$WORK/lint")"
  fi
}
check owner_body.xml body 0x01 uid=501 gid=20
check nothing_body.xml body 0
check nothing_header.txt header 0
check children_unknown_body.xml body 0x20 children=-1
check change_positions_body.xml body 0x40 current=c17
check metadata_v1_v2_body.xml body 0x08 "meta=:Attributes=0x20" "meta=v2:note=a b"
check eleven_namespaces_body.xml body 0x08 "${eleven[@]}"
check link_header.txt header 0x10 "link=soft; /a&b
c"
# An unknown owner: nothing counted, so the header value is empty.
"$TT" webdav-props proppatch header 0x01 uid=4294967295 gid=20 >"$WORK/out"
[ ! -s "$WORK/out" ] || fail "header with an unknown owner: $(cat "$WORK/out")"
echo "webdav proppatch: ok"
