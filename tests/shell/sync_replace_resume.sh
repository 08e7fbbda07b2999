#!/bin/bash
# The replacement of a changed large file on a local slave, killed twice
# (SIGKILL) part way: each run goes on where the temporary ends, and the
# third run appends the rest, no more (the bytes it writes to the temporary,
# counted with strace, are the file's size less what the temporary held);
# the slave's file is its earlier version until then, and the new one after.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/replace/common.sh"
need_strace
replace_setup big

MIB=64
JOB=(--master m --slave s --cache_path "$WORK/cache" --manifest_mode input_output --check_time --subfile_mode none)
SLOW=(--throttle_disk_write_throughput "rate=4m,burst_rate=4m,burst_time=1s,start=00:00,end=00:00")
# grown PID BYTES: the engine runs and the temporary holds more than BYTES
grown() { kill -0 "$1" 2>/dev/null && [ "$(size_of "s/$TEMP")" -gt "$2" ]; }

mkdir -p m
head -c $((MIB << 20)) /dev/urandom >m/big
touch -d @1600000000 m/big
"$SYNC" --disable_ipc "${JOB[@]}" >out.first 2>&1 || fail "the first run: $(tail -3 out.first)"
cp s/big earlier
head -c $((MIB << 20)) /dev/urandom >m/big
touch -d @1600000001 m/big

# two runs killed part way, each once the temporary grew by 8 MiB
held=0
for run in 1 2; do
  "$SYNC" --disable_ipc "${JOB[@]}" "${SLOW[@]}" >"out.$run" 2>&1 &
  pid=$!
  wait_until 120 grown "$pid" $((held + (8 << 20))) || fail "run $run never got under way: $(tail -3 "out.$run")"
  kill -KILL "$pid"
  wait "$pid" 2>/dev/null || true
  expect "run $run: the slave's file is its earlier version" cmp earlier s/big
  now=$(size_of "s/$TEMP")
  expect "run $run: the temporary holds the new version's head" cmp -n "$now" m/big "s/$TEMP"
  held=$now
done

# the third run, traced: every write it makes to the temporary
strace -ff -y -qq -e trace=write,pwrite64 -o trace "$SYNC" --disable_ipc "${JOB[@]}" >out.3 2>&1 ||
  fail "the third run: $(tail -3 out.3)"
written=$(cat trace.* | awk -v t="<$WORK/s/$TEMP>" 'index($0, t) && $NF ~ /^[0-9]+$/ { n += $NF } END { print n + 0 }')
expect_eq "$written" $(((MIB << 20) - held)) "the third run writes only what the temporary lacked ($held of $((MIB << 20)) bytes)"
expect --show out.3 "the third run appends" grep -q "appending to regular file big" out.3
expect "the slave's file is the new version" cmp m/big s/big
expect_eq "$(stray s)" "" "no temporary is left"
