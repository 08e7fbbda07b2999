#!/bin/bash
# The WebDAV back end's namespace operations against a stock Apache with
# mod_dav, checked with curl and the files Apache keeps: MKCOL (made,
# already there, a file in the way, a missing parent), MOVE (refused onto
# an existing target, a missing source as success), DELETE (204, 404, a
# collection, one with a locked member), PROPPATCH and symbolic links read back by PROPFIND, and
# Apache's Redirect to another collection refused for a listing and a fetch.  Then against
# the storage test server: the hash property asked for and learnt, a 207
# to DELETE with 403 then 500, a redirect without a target, a redirect to
# the collection itself followed once only, a listing with
# entries not of the collection refused, and a member whose name cannot be
# taken dropped.
. "$(dirname "$0")/lib.sh"
command -v curl >/dev/null || skip "no curl"
start_dav_apache --redirect /dav/moved /dav/target --redirect /dav/twice /dav/moved
export KAPPDIR=$BIN
DATA=$DAV_DIR/data
dav() { "$TT" webdav "$@" --events </dev/null >"$WORK/out" 2>&1; }
out() { cat "$WORK/out"; }
# The result line's "key=value" for KEY.
field() { sed -n "s/^complete=.* $1=\([^ ]*\).*/\1/p" "$WORK/out"; }
has() { grep -q -- "$1" "$WORK/out" || fail "$2: no '$1' in: $(out)"; }

# ---- MKCOL
dav mkdir "$DAV_URL" d || fail "mkdir: $(out)"
has "^existed=0$" "new collection"
[ -d "$DATA/d" ] || fail "no collection made"
# Success carrying its engineering-only notice (so not a clean success).
dav mkdir "$DAV_URL" d || true
has "^existed=1$" "existing collection"
expect_eq "$(field code) $(field retry) $(field event)" "0 1 50019" "already existed"
printf 'x' >"$WORK/f"
dav put "$DAV_URL" file "$WORK/f" || fail "put: $(out)"
if dav mkdir "$DAV_URL" file; then fail "a file in the collection's place counted as existing: $(out)"; fi
has "^existed=0$" "file in the way"
if dav mkdir "$DAV_URL" no/parent; then fail "mkdir without a parent: $(out)"; fi
expect_eq "$(field code) $(field retry)" "-1 5" "missing parent"
has "fields=http|409|" "missing parent notice"

# ---- MOVE
dav put "$DAV_URL" d/a "$WORK/f" || fail "put d/a: $(out)"
if dav mv "$DAV_URL" file d/a; then fail "MOVE replaced a target: $(out)"; fi
expect_eq "$(field code) $(field retry)" "-1 5" "MOVE onto a target"
[ "$(field event)" -ge 22000 ] && [ "$(field event)" -lt 23000 ] || fail "MOVE notice: $(out)"
has "rename failed with Precondition Failed (412) for '/dav/file to /dav/d/a'" "pushed rename error"
dav mv "$DAV_URL" file d/b || fail "mv: $(out)"
[ -f "$DATA/d/b" ] && [ ! -e "$DATA/file" ] || fail "MOVE did not move"
dav mv "$DAV_URL" nothing d/c || true
expect_eq "$(field code) $(field retry) $(field event)" "0 1 153003" "missing source"
dav mv "$DAV_URL" d e --dir || fail "mv a collection: $(out)"
[ -f "$DATA/e/b" ] || fail "collection not moved"
grep -q "^MOVE /dav/d/ 201 " "$DAV_LOG" || fail "collection MOVE: $(cat "$DAV_LOG")"

# ---- PROPPATCH and links, read back
dav setattr "$DAV_URL" e/b 0x7 0750 1234 5678 1500000000 || fail "setattr: $(out)"
dav stat "$DAV_URL" e/b --props || fail "stat: $(out)"
has "^self e/b 4 100750 1 1500000000 1234 5678 - -$" "attributes read back"
curl -sS -X PROPFIND -H 'Depth: 0' "${DAV_URL}e/b" >"$WORK/props"
for p in 'FilePerms>0750<' 'FileMTime>1500000000<' 'FileUID>1234<' 'FileGID>5678<'; do
  grep -q "$p" "$WORK/props" || fail "PROPFIND lacks $p: $(cat "$WORK/props")"
done
dav ln "$DAV_URL" e/l "../a b" || fail "ln: $(out)"
dav ls "$DAV_URL" e --props || fail "ls: $(out)"
has "^child l 5 120666 0 [0-9]* -1 -1 - \.\./a b$" "link read back"
has "^child b 4 100750 1 1500000000 1234 5678 - -$" "file listed"
# A hard link would be an empty file here: refused, nothing sent.
lines=$(wc -l <"$DAV_LOG")
if dav ln "$DAV_URL" e/h e/b --hard; then fail "hard link toward Apache: $(out)"; fi
expect_eq "$(field event)" 51023 "hard link refusal"
expect_eq "$(wc -l <"$DAV_LOG")" "$lines" "requests of a refused hard link"

# A plain server ignores the "Properties" of an upload: the final chunk is
# followed by a PROPPATCH, so the mode, owner and time read back.
chmod 0604 "$WORK/f"
touch -d @1600000000 "$WORK/f"
dav put "$DAV_URL" m "$WORK/f" || fail "put m: $(out)"
dav stat "$DAV_URL" m --props || fail "stat m: $(out)"
has "^self m 4 100604 1 1600000000 $(id -u) $(id -g) - -$" "uploaded attributes read back"

# ---- redirects
mkdir -p "$DATA/target/sub"
printf 'y' >"$DATA/target/sub/y"
# Another path is another collection: its members are no members of the
# collection asked for, its attributes not the collection's.
for from in moved twice; do
  to=target
  [ "$from" = moved ] || to=moved
  if dav ls "$DAV_URL" "$from" --props; then fail "listing redirected from $from: $(out)"; fi
  expect_eq "$(field code) $(field retry) $(field event)" "-1 5 48049" "listing redirected from $from"
  has "redirected the request to another collection (/dav/$to/)" "listing redirected from $from: the reason"
  expect_eq "$(grep -c '^child' "$WORK/out")" 0 "listing redirected from $from: no member handed on"
  if dav stat "$DAV_URL" "$from" --dir; then fail "fetch redirected from $from: $(out)"; fi
  expect_eq "$(field code) $(field retry) $(field event)" "-1 5 48049" "fetch redirected from $from"
done

# ---- DELETE
dav rm "$DAV_URL" e/b || fail "rm: $(out)"
[ ! -e "$DATA/e/b" ] || fail "file not deleted"
dav rm "$DAV_URL" e/b || fail "rm of a missing file: $(out)"
dav rmlink "$DAV_URL" e/l || fail "rmlink: $(out)"
# A locked member: Apache refuses the whole collection (424), a failure.
dav put "$DAV_URL" e/locked "$WORK/f" || fail "put e/locked: $(out)"
expect_eq "$(curl -sS -o /dev/null -w '%{http_code}' -X LOCK -H 'Content-Type: application/xml' \
  --data '<?xml version="1.0"?><D:lockinfo xmlns:D="DAV:"><D:lockscope><D:exclusive/></D:lockscope><D:locktype><D:write/></D:locktype></D:lockinfo>' \
  "${DAV_URL}e/locked")" 200 "LOCK"
if dav rmdir "$DAV_URL" e; then fail "a collection with a locked member was deleted: $(out)"; fi
expect_eq "$(field code) $(field retry)" "1 5" "locked member"
has "fields=http|424|Failed Dependency|/dav/e/" "locked member notice"
[ -f "$DATA/e/locked" ] || fail "the locked member went"
rm -rf "$DAV_DIR/lock/"*
dav rmdir "$DAV_URL" e || fail "rmdir: $(out)"
[ ! -e "$DATA/e" ] || fail "collection not deleted"
grep -q "^DELETE /dav/e/ 204 " "$DAV_LOG" || fail "collection DELETE: $(cat "$DAV_LOG")"

# ---- the storage test server
start_storage_server
mkdir -p "$STORE/root/s"
printf 'abc' >"$STORE/root/s/plain"
fault() { printf '{"faults": [%s]}' "$1" >"$STORE/control"; }
# A file without a stored hash: the property is asked for, answered 404,
# and the endpoint learns the server lacks it.
dav ls "$STORE_URL" s --props --hashes || fail "storage listing: $(out)"
has "^hashstate=2$" "hash state after a 404"
grep -q "sha1_hash" "$STORE/bodies/$(wc -l <"$STORE/log").body" || fail "hash property not asked for"
# Once a file carries a hash, the answer is 200.
dav put "$STORE_URL" s/hashed "$WORK/f" || fail "put to the storage server: $(out)"
dav stat "$STORE_URL" s/hashed --props --hashes || fail "stat hashed: $(out)"
has "^hashstate=1$" "hash state after a 200"
# (and the attributes the upload stored, as the server gives them back)
has "^self s/hashed 4 100$(stat -c %a "$WORK/f") 1 $(stat -c '%Y %u %g' "$WORK/f") $(sha1sum <"$WORK/f" | cut -d' ' -f1) -$" \
  "hash read"
# A hard link is kept by the storage server once it is known as one.
dav ln "$STORE_URL" s/h /s/hashed --hard --known-storage || fail "hard link: $(out)"
expect_eq "$(stat -c %i "$STORE/root/s/h")" "$(stat -c %i "$STORE/root/s/hashed")" "hard link inode"
fault '{"method": "DELETE", "action": "multistatus", "statuses": ["403 Forbidden", "500 Server Error"]}'
if dav rmdir "$STORE_URL" s; then fail "207 with failed members: $(out)"; fi
# A member the server refuses (403) is refused again: no retry.
expect_eq "$(field code) $(field retry)" "1 5" "207 result"
has "fields=http|403|Forbidden|/s/" "chain head"
fault '{"method": "PROPFIND", "action": "redirect_nowhere"}'
if dav stat "$STORE_URL" s --dir; then fail "redirect without a target: $(out)"; fi
has "^notice 48047$" "missing redirect notice"
# A redirect to the collection itself is followed, once.
fault '{"method": "PROPFIND", "action": "redirect_loop"}'
if dav ls "$STORE_URL" s; then fail "redirect loop followed: $(out)"; fi
expect_eq "$(field code) $(field event)" "9 48048" "double redirect"
# A listing holding entries that are not the collection's members is an
# answer about another collection: it fails and hands on no member.
fault '{"method": "PROPFIND", "action": "extra_entries", "hrefs": ["/s/..", "/s/.", "/s/a%2Fb", "/other/x", "/s/%2e%2e", "/s/ok"]}'
if dav ls "$STORE_URL" s; then fail "hostile listing taken: $(out)"; fi
expect_eq "$(field code) $(field retry) $(field event)" "-1 5 48049" "hostile listing refused"
has "the server answered with the entries of another collection (/s/..)" "hostile listing's reason"
expect_eq "$(grep -c '^child' "$WORK/out")" 0 "hostile listing: no member handed on"
# A member whose name cannot be taken is dropped; the others are members.
fault '{"method": "PROPFIND", "action": "extra_entries", "hrefs": ["/s/n%00ul", "/s/%7E", "/s/ok"]}'
dav ls "$STORE_URL" s || fail "listing with a name that cannot be taken: $(out)"
expect_eq "$(grep -c '^notice 233008$' "$WORK/out")" 1 "entries dropped"
expect_eq "$(grep '^child' "$WORK/out" | cut -d' ' -f2 | sort | tr '\n' ' ')" "h hashed ok plain ~ " "members"
echo ok
