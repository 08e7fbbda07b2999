#!/bin/bash
# The signature cache of a run of one file to a WebDAV slave (Apache): the
# file is replaced through its temporary beside it, whose new signatures are
# stored under the temporary's own key beside the file's (a store of
# another block size replaces nothing in place) and are moved over the
# file's with the file; the run's temporary cache folder (subfile_temp-PID)
# is gone when it ends.  The temporary folders of runs that no longer run
# are removed by the next run's cache maintenance, those of a process that
# still runs, and other folders, stay.
. "$(dirname "$0")/lib.sh"
start_dav_apache
export KAPPDIR=$BIN
export TOVRI_HOME=$WORK/home
mkdir -p "$TOVRI_HOME" "$WORK/m"
cd "$WORK"
C=$WORK/c
head -c 3000000 /dev/urandom >m/f

run() {  # NAME ARGS...
  local name=$1
  shift
  set +e
  timeout 300 "$BIN/TovriHarbor_Sync" --disable_ipc --master "$WORK/m/f" --slave "${DAV_URL}dst/f" --initdir \
    --cache_path "$C" --subfile_mode input_output --subfile_minsize 1 "$@" >"$WORK/out" 2>&1
  rc=$?
  set -e
  expect --show "$WORK/out" "$name: exit code 0" test "$rc" = 0
}
changes=0
change() {  # new bytes at the start, and a time of their own (the size stays)
  changes=$((changes + 1))
  head -c 100000 /dev/urandom | dd of=m/f conv=notrunc 2>/dev/null
  touch -d "@$((1500000000 + changes))" m/f
}
temporary() { (cd "$C" && find . -maxdepth 1 -name 'subfile_temp-*' | sort); }

run "the first copy"
change
run "the first update: signatures stored" --subfile_blocksize 4096
[ -n "$(find "$C/subfile" -type f)" ] || fail "no signatures stored: $(cat "$WORK/out")"
change
# The block size changes: the signatures are stored anew beside the file's
# and take their place.
strace_ok=false
! strace -f -o /dev/null true 2>/dev/null || strace_ok=true
if $strace_ok; then
  set +e
  timeout 300 strace -f -e trace=rename,renameat,renameat2 -o "$WORK/trace" "$BIN/TovriHarbor_Sync" --disable_ipc \
    --master "$WORK/m/f" --slave "${DAV_URL}dst/f" --cache_path "$C" --subfile_mode input_output --subfile_minsize 1 \
    --subfile_blocksize 2048 >"$WORK/out" 2>&1
  rc=$?
  set -e
  expect --show "$WORK/out" "the replacing update: exit code 0" test "$rc" = 0
  expect --show "$WORK/trace" "the temporary's signatures took the file's place" \
    grep -q "rename(\"$C/subfile$WORK/m/f\.krand\.0\.[0-9a-f]*\", \"$C/subfile$WORK/m/f\") = 0" "$WORK/trace"
else
  run "the replacing update" --subfile_blocksize 2048
  echo "strace cannot trace here: the move of the signatures is not seen"
fi
expect_eq "$(cd "$C/subfile$WORK/m" && ls)" f "the file's signatures, and no other store beside them"
expect_eq "$(temporary)" "" "the run's temporary cache is gone when it ends"
expect_eq "$(tail -c 1000 m/f | sha1sum)" "$(curl -s "${DAV_URL}dst/f" | tail -c 1000 | sha1sum)" \
  "the slave has the update"

# Left behind by runs that ended without removing theirs (killed, say).
sh -c 'exit 0' &
gone=$!
wait $gone
for left in "$gone" 99999999; do
  mkdir -p "$C/subfile_temp-$left/data/x"
  echo old >"$C/subfile_temp-$left/data/x/f"
done
sleep 600 &
alive=$!
trap 'kill $alive 2>/dev/null || true; dav_cleanup' EXIT
mkdir -p "$C/subfile_temp-$alive/data" "$C/subfile_temp-x1" "$C/subfile_tempest"
echo busy >"$C/subfile_temp-$alive/data/f"
change
run "the next run"
expect_eq "$(temporary)" "$(printf './subfile_temp-%s\n./subfile_temp-x1' "$alive" | sort)" \
  "the ended runs' temporary caches are gone, a live process's and other folders stay"
expect "a folder of another name stays" test -d "$C/subfile_tempest"
expect_eq "$(cat "$C/subfile_temp-$alive/data/f")" busy "the live process's files stay"
kill $alive 2>/dev/null || true
echo ok
