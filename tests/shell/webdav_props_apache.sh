#!/bin/bash
# Round trip through a stock Apache mod_dav: property updates written by
# test-tool are sent with curl (PROPPATCH), read back with PROPFIND allprop,
# and the reader gives back the same owner, group, mode, time, link target,
# children and metadata (a v2 value with blanks, "%" and "é" included, an
# empty v2 value, values of every namespace); removals remove; the test
# server asks for Basic authentication when told to.
. "$(dirname "$0")/lib.sh"
[ -x /usr/sbin/apache2 ] || skip "no Apache HTTP Server (apache2)"
command -v curl >/dev/null || skip "no curl"
chmod 755 "$WORK"  # the server's workers run as another user when we are root
DAV=$WORK/apache
URL=$("$SRC/scripts/dav-apache" start "$DAV") || fail "dav-apache start"
trap '"$SRC/scripts/dav-apache" stop "$DAV"; rm -rf "$WORK"' EXIT

ALLPROP='<?xml version="1.0" encoding="utf-8"?><D:propfind xmlns:D="DAV:"><D:allprop/></D:propfind>'
proppatch() {  # PATH test-tool-arguments...: every property answered 200
  local path=$1
  shift
  "$TT" webdav-props proppatch body "$@" >"$WORK/body.xml"
  curl -sS -X PROPPATCH -H 'Content-Type: application/xml' --data-binary @"$WORK/body.xml" \
    -o "$WORK/answer.xml" -w '%{http_code}' "$URL$path" >"$WORK/code" || fail "PROPPATCH $path"
  expect_eq "$(cat "$WORK/code")" 207 "PROPPATCH $path status"
  grep -q '<D:status>HTTP/1.1 200' "$WORK/answer.xml" && ! grep '<D:status>' "$WORK/answer.xml" | grep -v 'HTTP/1.1 200' >/dev/null ||
    fail "PROPPATCH $path: $(cat "$WORK/answer.xml")"
}
read_back() {  # PATH DEPTH: the reader's lines
  curl -sS -X PROPFIND -H "Depth: $2" -H 'Content-Type: application/xml' --data-binary "$ALLPROP" \
    -o "$WORK/listing.xml" "$URL$1" || fail "PROPFIND $1"
  "$TT" webdav-props read "$WORK/listing.xml" || fail "read $1: $(cat "$WORK/listing.xml")"
}

printf hello >"$WORK/data"
curl -sSf -o /dev/null -T "$WORK/data" "${URL}file" || fail "PUT"
curl -sSf -o /dev/null -X MKCOL "${URL}dir/" || fail "MKCOL"

proppatch file 0xFF uid=501 gid=20 mode=4750 mtime=1700000000 "link=soft; ../t a&b" current=c1 next=n2 \
  clientused=used/4096 "meta=v2:note=a b%é 100%" "meta=v2:empty=" "meta=:win=x y" "meta=xattr:user.tag=1:2" \
  "meta=vmdk:disk=<&>é" "meta=urn:example:pt:k=v" "meta=dav:displayname=Shown"
read_back file 0 >"$WORK/got"
cat >"$WORK/want" <<'WANT'
entry /dav/file
  mode=124750
  uid=501
  gid=20
  size=5
  mtime=1700000000
  ctime=-1
  nlink=0
  ino=0
  link=../t a&b
  children=-1
  used=-1
  hash=
  meta - win=x y
  meta dav displayname=Shown
  meta urn:example:pt k=v
  meta v2 empty=
  meta v2 note=a b%é 100%
  meta vmdk disk=<&>é
  meta xattr user.tag=1:2
WANT
diff "$WORK/want" "$WORK/got" || fail "file read back differs"
grep -q '<[^>]*:ClientUsed>used/4096<' "$WORK/listing.xml" || fail "client used not stored"
grep -q '<[^>]*:CurrentChange>c1<' "$WORK/listing.xml" || fail "current change not stored"

# Removals: an empty first-version value, children unknown, link and
# metadata of a directory.
proppatch file 0x28 "meta=:win="
read_back file 0 >"$WORK/got"
! grep -q 'win=' "$WORK/got" || fail "first-version value not removed"
proppatch dir/ 0x27 uid=0 gid=0 mode=0750 mtime=86400 children=3
read_back "" 1 >"$WORK/got"
python3 - "$WORK/got" <<'PY' || fail "directory read back: $(cat "$WORK/got")"
import sys
entries, current = {}, None
for line in open(sys.argv[1], encoding="utf-8"):
    line = line.rstrip("\n")
    if line.startswith("entry "):
        current = entries.setdefault(line[6:], {})
    else:
        key, _, value = line.strip().partition("=")
        current[key] = value
d = entries["/dav/dir/"]
assert (d["mode"], d["uid"], d["gid"], d["mtime"], d["children"]) == ("40750", "0", "0", "86400", "3"), d
assert set(entries) == {"/dav/", "/dav/dir/", "/dav/file"}, entries
assert entries["/dav/"]["mode"] == "40777" and entries["/dav/"]["uid"] == "4294967295", entries["/dav/"]
PY
proppatch dir/ 0x20 children=-1
read_back dir/ 0 | grep -x '  children=-1' >/dev/null || fail "children not removed"

# The harness's Basic authentication, which the transfer tests lean on.
"$SRC/scripts/dav-apache" stop "$DAV"
AUTH=$("$SRC/scripts/dav-apache" start "$DAV" --auth alice:s3cr3t) || fail "dav-apache start --auth"
status() { curl -s -o /dev/null -w '%{http_code}' -X PROPFIND -H 'Depth: 0' "$@" "$AUTH"; }
expect_eq "$(status)" 401 "PROPFIND without credentials"
expect_eq "$(status -u alice:wrong)" 401 "PROPFIND with a wrong password"
expect_eq "$(status -u alice:s3cr3t)" 207 "PROPFIND with credentials"
echo "webdav apache round trip: ok"
