#!/bin/bash
# Extended attributes backed up to a stock Apache and restored, compared with
# getfattr: values holding NUL bytes (at the start, inside, at the end), every
# byte value, text, an empty value and an attribute of a folder arrive whole;
# an unchanged rerun writes nothing, also with a manifest.  Values an older
# client stored stay readable: a value cut at its NUL ("1:A") restores as it
# did and is mended by one property update, while ordinary text keeps its
# stored form and is not rewritten.
. "$(dirname "$0")/lib.sh"
command -v curl >/dev/null || skip "no curl"
need_user_xattrs
SYNC=$BIN/TovriHarbor_Sync
export KAPPDIR=$BIN

start_dav_apache
TREE=$WORK/tree
mkdir -p "$TREE/dir"
echo a >"$TREE/nul"
echo b >"$TREE/text"
echo c >"$TREE/plain"
setfattr -n user.inside -v 0x41004243 "$TREE/nul"
setfattr -n user.lead -v 0x0000ff "$TREE/nul"
setfattr -n user.trail -v 0x410000 "$TREE/nul"
setfattr -n user.bytes -v "0x$(python3 -c 'print(bytes(range(256)).hex())')" "$TREE/nul"
setfattr -n user.words -v "hello world 100%" "$TREE/text"
setfattr -n user.empty "$TREE/text"
setfattr -n user.where -v "a folder" "$TREE/dir"

# sync NAME ARGS...: one run, its output in $WORK/NAME.out, the server's
# requests during it in $WORK/NAME.log; a failed run fails the test.
sync() {
  local name=$1 mark
  shift
  mark=$(wc -l <"$DAV_LOG")
  timeout 600 "$SYNC" --disable_ipc --enable_xattr "$@" >"$WORK/$name.out" 2>&1 ||
    fail "run $name: $(tail -20 "$WORK/$name.out")"
  tail -n +"$((mark + 1))" "$DAV_LOG" >"$WORK/$name.log"
}
writes() { awk '$1 == "PUT" || $1 == "PROPPATCH" || $1 == "MKCOL" {print $1, $2}' "$WORK/$1.log"; }
stored() {  # PATH NAME: the property's text as the server holds it
  curl -sS -X PROPFIND -H 'Depth: 0' "${DAV_URL}$1" |
    python3 -c 'import sys, xml.etree.ElementTree as E
for e in E.parse(sys.stdin).iter("{http://tovriharbor.example/dav/metadata/xattr/}" + sys.argv[1]): print(e.text or "")' "$2"
}
proppatch() {  # PATH NAME TEXT: sets the property as an older client may have
  curl -sS -o "$WORK/answer.xml" -X PROPPATCH -H 'Content-Type: application/xml' --data-binary \
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:propertyupdate xmlns:D=\"DAV:\" xmlns:X=\"http://tovriharbor.example/dav/metadata/xattr/\"><D:set><D:prop><X:$2>$3</X:$2></D:prop></D:set></D:propertyupdate>" \
    "${DAV_URL}$1" && grep -q 'HTTP/1.1 200' "$WORK/answer.xml" || fail "PROPPATCH $1 $2: $(cat "$WORK/answer.xml")"
}
restore() {  # NAME: a restore into the new folder $WORK/NAME
  mkdir "$WORK/$1"
  sync "$1" -m "${DAV_URL}dst/" -s "$WORK/$1/"
}

sync backup -m "$TREE/" -s "${DAV_URL}dst/"
expect_eq "$(stored dst/nul inside)" "6:A%00BC" "a NUL is stored escaped"
expect_eq "$(stored dst/text words)" "22:hello%20world%20100%25" "text keeps its stored form"
sync rerun -m "$TREE/" -s "${DAV_URL}dst/"
expect --show "$WORK/rerun.log" "an unchanged rerun writes nothing" [ -z "$(writes rerun)" ]

restore restored
user_xattrs "$TREE" >"$WORK/want"
expect_eq "$(wc -l <"$WORK/want")" 7 "the tree's attributes, as getfattr lists them"
expect_eq "$(user_xattrs "$WORK/restored")" "$(cat "$WORK/want")" "restored attributes (getfattr)"
expect_eq "$(getfattr -h --only-values -n user.inside "$WORK/restored/nul" 2>/dev/null | od -An -tx1 | tr -d ' \n')" 41004243 \
  "the value with a NUL inside, byte for byte"

# What an older client stored: the value cut at its NUL, text as always.
proppatch dst/nul inside "1:A"
restore old
expect_eq "$(getfattr -h --only-values -n user.inside "$WORK/old/nul" 2>/dev/null | od -An -tx1 | tr -d ' \n')" 41 \
  "a value stored cut restores as before"
expect_eq "$(getfattr -h --only-values -n user.words "$WORK/old/text" 2>/dev/null)" "hello world 100%" "stored text restores"
sync upgrade -m "$TREE/" -s "${DAV_URL}dst/"
expect_eq "$(writes upgrade)" "PROPPATCH /dav/dst/nul" "only the cut value is rewritten"
expect_eq "$(stored dst/nul inside)" "6:A%00BC" "the cut value is mended"
sync converged -m "$TREE/" -s "${DAV_URL}dst/"
expect --show "$WORK/converged.log" "the run after it writes nothing" [ -z "$(writes converged)" ]

# The same through a manifest: its records keep the values whole.
for run in mfirst msecond; do
  sync "$run" -m "$TREE/" -s "${DAV_URL}mdst/" --manifest_mode input_output --cache_path "$WORK/cache"
done
expect --show "$WORK/msecond.log" "an unchanged rerun with the manifest writes nothing" [ -z "$(writes msecond)" ]
expect --show "$WORK/msecond.out" "an unchanged rerun with the manifest syncs nothing" \
  grep -q "Sync complete: [0-9]* processed, 0 synced" "$WORK/msecond.out"
echo done
