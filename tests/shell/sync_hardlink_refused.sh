#!/bin/bash
# A local backup on a disk that makes no hard links (an exFAT volume, as a
# USB drive comes): each name of a hard-link group (b and d/b2) is stored
# as a file of its own, and the run says once that the destination does not
# store hard links; it exits 0.  When b changes, whichever name the run
# reaches first (test-tool engine-first), both names hold the new data after
# that one run, and no name of the backup is ever removed or moved away
# (the engine's calls traced with strace: the new data take each name from
# its temporary in one rename); the next run copies no data.  With a
# manifest and without.  A symbolic link, which such a disk refuses too,
# stays an error that names it (12).
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/hardlinks/common.sh"
cd "$WORK"
command -v strace >/dev/null || skip "strace is not installed"
strace -f -o "$WORK/probe.trace" true 2>/dev/null || skip "strace cannot trace a process here"
mount_exfat "$WORK/usb"

NOTICE="The destination does not store hard links; hard-linked files are sent as separate files"
# traced NAME ARGS...: run NAME under strace, the calls that remove or move
# a name in $WORK/NAME.trace
traced() {
  local name=$1 rc=0
  shift
  timeout 600 strace -f -qq -o "$WORK/$name.trace" -e trace=unlink,unlinkat,rename,renameat,renameat2 \
    "$TT" engine-first "$FIRST" --disable_ipc "$@" >"$WORK/$name.out" 2>&1 || rc=$?
  echo "$rc" >"$WORK/$name.rc"
}
# removed NAME: the calls of the traced run NAME that removed b or b2 or
# moved one of them away
removed() {
  grep -E '(unlink|unlinkat)\(.*"([^"]*/)?b2?"|rename(at2?)?\(([0-9]+, )?"([^"]*/)?b2?",' "$WORK/$1.trace" | grep -v ENOENT
}
# copied NAME: the lines of run NAME that copied a file's data
copied() { grep -E 'Synced: (creating|modifying|appending to) regular file' "$WORK/$1.out"; }

for mode in listing manifest; do
  for first in b d/b2; do
    name=$mode-${first//\//-}
    what="$mode, $first reached first"
    tree=$WORK/$name
    backup=$WORK/usb/$name
    mkdir -p "$tree/d"
    echo "version one" >"$tree/b"
    ln "$tree/b" "$tree/d/b2"
    words=(-m "$tree/" -s "$backup/" --allow_delete --check_time --subfile_mode none --initdir)
    [ "$mode" = listing ] || words+=(--manifest_mode input_output --cache_path "$WORK/$name-cache")
    other=b
    [ "$first" = d/b2 ] || other=d/b2
    FIRST=$other run "$name-first" "${words[@]}"
    expect --show "$WORK/$name-first.out" "$what: the first run exits 0" test "$(cat "$WORK/$name-first.rc")" = 0
    expect --show "$WORK/$name-first.out" "$what: the first run says the names go as files" \
      grep -qF "$NOTICE" "$WORK/$name-first.out"
    holds "$what, first run" "$tree" "$backup" b d/b2

    printf 'version two, a longer one\n' >"$tree/b"
    FIRST=$first traced "$name-changed" "${words[@]}"
    expect --show "$WORK/$name-changed.out" "$what: the run after the change exits 0" \
      test "$(cat "$WORK/$name-changed.rc")" = 0
    holds "$what, after the change" "$tree" "$backup" b d/b2
    expect --show "$WORK/$name-changed.trace" "$what: the trace shows the new data moved in under each name" \
      sh -c 'grep -Eq "rename.*krand.*\"b\"\)" "$1" && grep -Eq "rename.*krand.*\"b2\"\)" "$1"' sh \
      "$WORK/$name-changed.trace"
    expect_eq "$(removed "$name-changed")" "" "$what: no name of the backup is removed or moved away"

    run "$name-rerun" "${words[@]}"
    expect --show "$WORK/$name-rerun.out" "$what: the next run exits 0" test "$(cat "$WORK/$name-rerun.rc")" = 0
    expect_eq "$(copied "$name-rerun")" "" "$what: the next run copies no data"
    holds "$what, after the next run" "$tree" "$backup" b d/b2
  done
done

mkdir -p symlinked
echo data >symlinked/f
ln -s f symlinked/l
run symlinked -m "$WORK/symlinked/" -s "$WORK/usb/symlinked/" --initdir
expect_eq "$(cat "$WORK/symlinked.rc")" 12 "a refused symbolic link: the run exits 12"
expect --show "$WORK/symlinked.out" "a refused symbolic link: an error names it" \
  grep -q "^Error: .*$WORK/usb/symlinked/l" "$WORK/symlinked.out"
holds "a refused symbolic link" symlinked "$WORK/usb/symlinked" f
echo "sync hard-link refused: ok"
