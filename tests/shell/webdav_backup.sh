#!/bin/bash
# Backup to a stock Apache with mod_dav and restore from it with
# TovriHarbor_Sync: a small tree (files of 0 B to 64 KiB, an empty folder,
# modes 0600 and 0755, set times, a symbolic link) arrives byte for byte
# (fetched with curl), with its attributes as properties (PROPFIND), and a
# restore into an empty folder equals the source (diff -r, modes, times,
# the link's target); an unchanged rerun sends no PUT, MKCOL or PROPPATCH,
# and with a manifest nothing but the PROPFIND of the root and of two names
# in it.
# Against the storage test server a hard link stays a hard link, and a
# restore from a hostile listing touches nothing outside its root.
. "$(dirname "$0")/lib.sh"
command -v curl >/dev/null || skip "no curl"
SYNC=$BIN/TovriHarbor_Sync
export KAPPDIR=$BIN

start_dav_apache
TREE=$WORK/tree
mkdir -p "$TREE/sub/deeper" "$TREE/empty"
for size in 0 1 4095 4096 65536; do head -c "$size" /dev/urandom >"$TREE/f$size"; done
head -c 1000 /dev/urandom >"$TREE/sub/deeper/inner"
chmod 0600 "$TREE/f1"
chmod 0755 "$TREE/f4096"
ln -s "sub/deeper/inner" "$TREE/link"
find "$TREE" -exec touch -h -d @1500000000 {} +
touch -d @1600000000 "$TREE/f65536"

run() { timeout 300 "$SYNC" "$@" --no_hardlink_support >"$WORK/run.out" 2>&1 || fail "run $*: $(tail -20 "$WORK/run.out")"; }
run -m "$TREE/" -s "${DAV_URL}dst/"
DATA=$DAV_DIR/data/dst
for f in f0 f1 f4095 f4096 f65536 sub/deeper/inner; do
  curl -sS "${DAV_URL}dst/$f" | cmp -s - "$TREE/$f" || fail "$f differs on the server"
done
[ -d "$DATA/empty" ] || fail "empty folder not made"
# The attributes as properties.
for f in f1 f4096 f65536; do
  curl -sS -X PROPFIND -H 'Depth: 0' "${DAV_URL}dst/$f" >"$WORK/props"
  for p in "FilePerms>$(printf '%04o' "0$(stat -c %a "$TREE/$f")")<" "FileMTime>$(stat -c %Y "$TREE/$f")<" \
           "FileUID>$(stat -c %u "$TREE/$f")<" "FileGID>$(stat -c %g "$TREE/$f")<"; do
    grep -q "$p" "$WORK/props" || fail "$f lacks $p: $(cat "$WORK/props")"
  done
done
curl -sS -X PROPFIND -H 'Depth: 0' "${DAV_URL}dst/link" | grep "soft; sub/deeper/inner<" >/dev/null ||
  fail "link target not stored"

# An unchanged rerun writes nothing.
mark=$(wc -l <"$DAV_LOG")
run -m "$TREE/" -s "${DAV_URL}dst/"
tail -n +"$((mark + 1))" "$DAV_LOG" | awk '$1 == "PUT" || $1 == "MKCOL" || $1 == "PROPPATCH"' >"$WORK/writes"
[ ! -s "$WORK/writes" ] || fail "an unchanged rerun wrote: $(cat "$WORK/writes")"

# With a manifest, an unchanged rerun asks nothing about the folders the
# manifest vouches for: a PROPFIND of the root, one of the first object the
# manifest names in it and one of its last folder (the backup has not been
# emptied or wiped but for some names), and no writes.
run -m "$TREE/" -s "${DAV_URL}mdst/" --manifest_mode input_output --cache_path "$WORK/cache"
mark=$(wc -l <"$DAV_LOG")
run -m "$TREE/" -s "${DAV_URL}mdst/" --manifest_mode input_output --cache_path "$WORK/cache"
tail -n +"$((mark + 1))" "$DAV_LOG" | awk '$1 != "PROPFIND" || $2 !~ /\/mdst\/?$/' >"$WORK/asked"
[ "$(grep -c . "$WORK/asked")" -le 2 ] && ! grep -qvE '^PROPFIND [^ ]*/mdst/(empty|sub) ' "$WORK/asked" ||
  fail "an unchanged rerun with the manifest asked: $(cat "$WORK/asked")"

# Restore into an empty folder.
mkdir "$WORK/restore"
run -m "${DAV_URL}dst/" -s "$WORK/restore/"
diff -r --no-dereference "$TREE" "$WORK/restore" || fail "restore differs"
(cd "$TREE" && find . -printf '%p %m %T@ %l\n' | sort) >"$WORK/want"
(cd "$WORK/restore" && find . -printf '%p %m %T@ %l\n' | sort) >"$WORK/got"
diff "$WORK/want" "$WORK/got" || fail "modes, times or link targets differ after the restore"

# The storage test server keeps a hard link.
start_storage_server
ln "$TREE/f4095" "$TREE/hard"
timeout 300 "$SYNC" -m "$TREE/" -s "${STORE_URL}dst/" >"$WORK/run.out" 2>&1 || fail "storage run: $(tail "$WORK/run.out")"
expect_eq "$(stat -c %i "$STORE/root/dst/hard")" "$(stat -c %i "$STORE/root/dst/f4095")" "hard link on the server"

# A hostile listing: nothing outside the restore's root is touched.
printf '{"faults": [{"method": "PROPFIND", "action": "extra_entries", "hrefs": ["/dst/..", "/dst/%%2E%%2E", "/dst/a%%2F..%%2F..%%2Fescaped", "/elsewhere/x"]}]}' \
  >"$STORE/control"
mkdir -p "$WORK/hostile/root"
timeout 300 "$SYNC" -m "${STORE_URL}dst/" -s "$WORK/hostile/root/" >"$WORK/run.out" 2>&1 || true
expect_eq "$(ls -A "$WORK/hostile")" "root" "entries beside the restore's root"
[ ! -e "$WORK/escaped" ] && [ ! -e "$WORK/hostile/escaped" ] || fail "a hostile name escaped the root"
echo ok
