#!/bin/bash
# When the local back end flushes, watched with strace: a file written in
# several pieces is flushed once, after its last write and before its close,
# so that a successful close means the data are on the disk; a file that is
# read is flushed once, at its opening; with --no-fsync nothing is.
. "$(dirname "$0")/lib.sh"
command -v strace >/dev/null || skip "strace is not installed"
strace -f -o /dev/null true 2>/dev/null || skip "strace cannot trace here"
R=$WORK/root
mkdir "$R"
head -c 300000 /dev/urandom >"$WORK/src"

# traced OUT localfs ARGS...: the file calls of one test-tool run, every
# descriptor shown with its path (strace -y)
traced() {
  local out=$1
  shift
  strace -f -y -e trace=openat,read,write,fsync,fdatasync,close -o "$out" "$TT" localfs "$@" >"$WORK/out" ||
    fail "localfs $*: $(cat "$WORK/out")"
}
# calls TRACE PATH: the calls made on PATH's descriptor, in order, one a line
# (repeated calls counted once).  A call that another thread's call cut in
# two ("<unfinished ...>", then "<... NAME resumed>") names PATH in one of
# its halves only: an opening in the resumed half (its result), any other
# call in the first; so both halves are read, the resumed one by its name.
calls() {
  grep -F "<$2>" "$1" | grep -v ' = -1 ' |
    sed -n 's/^[0-9]* *\(<\.\.\. \)\{0,1\}\(openat\|read\|write\|fsync\|fdatasync\|close\)[( ].*/\2/p' |
    uniq | paste -s -d ' '
}

#          options     put chunk  calls on the target, in order
while read -r options chunk expected; do
  [ "$options" = - ] && options=
  rm -f "$R/out"
  # shellcheck disable=SC2086
  traced "$WORK/put.trace" $options "$R" put out "$WORK/src" "$chunk"
  cmp "$WORK/src" "$R/out" || fail "put $options $chunk: the copy differs"
  expect_eq "$(calls "$WORK/put.trace" "$R/out")" "$expected" "calls on the target (put $options $chunk)"
done <<'TABLE'
-            100000  openat write fsync close
-            300000  openat write fsync close
--no-fsync   100000  openat write close
TABLE

# Reading, whole or in pieces, on either side: the file is flushed once, at
# its opening, before it is read, and not again at its close.
#          options     get chunk  calls on the file read, in order
while read -r options chunk expected; do
  [ "$options" = - ] && options=
  # shellcheck disable=SC2086
  traced "$WORK/get.trace" $options "$R" get out "$WORK/copy" "$chunk"
  cmp "$R/out" "$WORK/copy" || fail "get $options $chunk: the data read differ"
  expect_eq "$(calls "$WORK/get.trace" "$R/out")" "$expected" "calls on the file read (get $options $chunk)"
done <<'TABLE'
--master     100000  openat fsync read close
--master     300000  openat fsync read close
-            100000  openat fsync read close
--no-fsync   100000  openat read close
TABLE
exit 0
