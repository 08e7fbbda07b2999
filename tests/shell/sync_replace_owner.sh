#!/bin/bash
# As root, a run of one file whose master belongs to another user (uid 1000)
# keeps that owner on the backup; when the master grows, the next run
# (throttled, watched all the while) never leaves the backup's name without
# a whole version: the backup is never missing, holds its earlier version or
# the new one whole, ends equal to the master with the master's owner, and
# the run ends 0.  The backup's own file, of the owner the engine gave it,
# is never removed as something planted at its name.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/replace/common.sh"
[ "$(id -u)" = 0 ] || skip "needs root to keep another user's owner"
replace_setup f

mkdir -p m s
head -c $((4 << 20)) /dev/urandom >m/f
chown 1000:1000 m/f
touch -d @1600000000 m/f
engine first --master m/f --slave s/f
expect_eq "$rc" 0 "the first run: $(tail -3 out.first)"
expect_eq "$(stat -c %u s/f)" 1000 "the backup keeps the master's owner"
cp s/f earlier

head -c $((4 << 20)) /dev/urandom >>m/f
touch -d @1600000001 m/f
"$SYNC" --disable_ipc --master m/f --slave s/f \
  --throttle_disk_write_throughput "rate=2m,burst_rate=2m,burst_time=1s,start=00:00,end=00:00" >out.rerun 2>&1 &
pid=$!
seen=0 missing=0 torn=0
while kill -0 "$pid" 2>/dev/null; do
  seen=$((seen + 1))
  if [ ! -e s/f ]; then
    missing=$((missing + 1))
  elif ! cmp -s earlier s/f && ! cmp -s m/f s/f; then
    torn=$((torn + 1))
  fi
done
rc=0
wait "$pid" || rc=$?
expect_eq "$rc" 0 "the rerun: $(tail -3 out.rerun)"
expect "the rerun was watched while it went" test "$seen" -gt 1
expect_eq "$missing" 0 "the backup is never missing while the rerun goes ($seen looks)"
expect_eq "$torn" 0 "the backup is its earlier version or the new one whole while the rerun goes"
expect "the backup equals the grown master" cmp m/f s/f
expect_eq "$(stat -c %u:%g s/f)" 1000:1000 "the backup keeps the master's owner"
expect --show out.rerun "the rerun goes on from the backup's data" grep -q "appending to regular file" out.rerun
expect --show out.rerun "nothing stood in the way" ! grep -q "stood at the name" out.rerun
expect_eq "$(stray s)" "" "no temporary is left"
