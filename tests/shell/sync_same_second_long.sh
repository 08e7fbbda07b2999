#!/bin/bash
# A copy that outlasts its master's second is trusted only for what it
# read: a master written early in a second, a copy of it begun within that
# second that lasts seconds (a large file, a throttled run), and the master
# written again in place at the same size later in the same second, while
# the copy runs.  The copy has the earlier bytes, and the master's time to
# the second is the one it read; the next run must copy the file again and
# make the backup equal: in a folder run that reads and writes its
# manifest, in one that lists the backup, and to a stock Apache mod_dav with
# and without a manifest.  The scenario runs on the real clock: a try on a
# machine too slow for it (the copy not under way, or the rewrite not done,
# within the second) is tried again in fresh folders, and a road whose
# tries all came too late skips the test, saying so.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/replace/common.sh"
replace_setup big
. "$(dirname "$0")/same_second/common.sh"
SIZE=$((8 << 20))
# 2 MB/s: the copy of the file takes about four seconds, its writes are of
# 256 KiB, so that it is seen under way early in its second
RATE="rate=2m,burst_rate=2m,burst_time=1s,start=00:00,end=00:00"
TRIES=4
start_dav_apache
STORED=$DAV_DIR/data
head -c "$SIZE" /dev/urandom >first
head -c "$SIZE" /dev/urandom >second

# The clock in nanoseconds; sleep_until NANOS: a sleep until that time.
nanos() { date +%s%N; }
sleep_until() {
  local d=$(($1 - $(nanos)))
  [ "$d" -le 0 ] || sleep "$((d / 1000000000)).$(printf %09d $((d % 1000000000)))"
}
# since NANOS: that time in seconds from the start of the second M ("-"
# when not given)
since() {
  [ -n "$1" ] || { echo -; return; }
  local d=$(($1 - M * 1000000000))
  printf '%d.%03d' $((d / 1000000000)) $(((d / 1000000) % 1000))
}
# backup ROAD TRY: the name of the backup's copy of the file (for Apache,
# fetched from the server)
backup() {
  case $1 in
    apache*)
      curl -sS -o "$WORK/$1.$2/fetched" "${DAV_URL}$1.$2/big" || true
      echo "$WORK/$1.$2/fetched"
      ;;
    *) echo "$WORK/$1.$2/backup/big" ;;
  esac
}

# attempt ROAD TRY: the scenario on ROAD in fresh folders: the engine's
# arguments in ARGV, the master's second in M, the throttled run's status
# in FIRST_RC.  Fails, saying why in WHY, where the machine was too slow for
# it; then nothing of the try is checked.
attempt() {
  local road=$1 dir=$WORK/$1.$2 slave copy slow pid written started seen='' rewritten=''
  mkdir -p "$dir/master"
  case $road in
    apache*) slave=${DAV_URL}$road.$2/ copy=$STORED/$road.$2 slow=--throttle_network ;;
    *) slave=$dir/backup/ copy=$dir/backup slow=--throttle_disk_write_throughput ;;
  esac
  # shellcheck disable=SC2206
  ARGV=(-m "$dir/master/" -s "$slave" --cache_path "$dir/cache" ${ARGS[$road]})
  # The master written at the start of a second, M, and the run started.
  sleep_until $((($(date +%s) + 1) * 1000000000 + 50000000))
  cp first "$dir/master/big"
  M=$(stat -c %Y "$dir/master/big")
  written=$(date -r "$dir/master/big" +%s%N)
  started=$(nanos)
  timeout 600 "$SYNC" --disable_ipc --disable_temporal_assert_log "${ARGV[@]}" --buffer_size $((256 << 10)) \
    "$slow" "$RATE" >"$dir/first.out" 2>&1 &
  pid=$!
  WHY=
  local end=$(((M + 1) * 1000000000))
  if [ "$started" -ge "$end" ]; then
    WHY="the run started after the master's second"
  else
    # Under way: the copy wrote bytes of the file, so it read the master.
    under_way() { [ "$(size_of "$copy/$TEMP")" -gt 0 ] || [ -e "$copy/big" ] || ! kill -0 "$pid" 2>/dev/null; }
    wait_until 120 eval 'under_way || [ "$(nanos)" -ge "$end" ]'
    seen=$(nanos)
    [ "$seen" -lt "$end" ] && [ "$(size_of "$copy/$TEMP")" -gt 0 ] && [ ! -e "$copy/big" ] ||
      WHY="the copy was not seen under way within the master's second"
  fi
  if [ -z "$WHY" ]; then
    # The rewrite, at six tenths of the second (or at once, when later).
    sleep_until $((M * 1000000000 + 600000000))
    if [ -e "$copy/big" ]; then
      WHY="the copy was over before the rewrite"
    else
      dd if=second of="$dir/master/big" bs=1M conv=notrunc status=none
      rewritten=$(nanos)
      [ "$rewritten" -lt "$end" ] && [ "$(stat -c %Y "$dir/master/big")" -eq "$M" ] ||
        WHY="the rewrite did not land within the master's second"
    fi
  fi
  if [ -z "$WHY" ]; then
    # The copy outlasts the second and its margin.
    sleep_until $((end + 200000000))
    [ ! -e "$copy/big" ] && kill -0 "$pid" 2>/dev/null || WHY="the copy was over within its master's second"
  fi
  echo "$road, try $2 (seconds from the start of the master's second): the master written at $(since "$written")," \
    "the run started at $(since "$started"), seen under way at $(since "$seen"), rewritten by $(since "$rewritten")"
  [ -z "$WHY" ] || kill "$pid" 2>/dev/null || true
  FIRST_RC=0
  wait "$pid" || FIRST_RC=$?
  [ -z "$WHY" ]
}

late=()
for road in manifest listing apache apache-listing; do
  try=1
  until attempt "$road" "$try"; do
    echo "$road, try $try: $WHY"
    try=$((try + 1))
    [ "$try" -le "$TRIES" ] || break
  done
  if [ "$try" -gt "$TRIES" ]; then
    late+=("$road: $WHY")
    continue
  fi
  dir=$WORK/$road.$try
  expect_eq "$FIRST_RC" 0 "$road: the throttled run exits 0: $(tail -3 "$dir/first.out")"
  case $road in
    apache*) ;;
    *)
      expect "$road: the throttled run leaves the master's second only on the master's bytes" \
        eval 'cmp -s "$dir/backup/big" "$dir/master/big" || [ "$(stat -c %Y "$dir/backup/big")" -ne "$M" ]'
      ;;
  esac
  timeout 600 "$SYNC" --disable_ipc --disable_temporal_assert_log "${ARGV[@]}" >"$dir/next.out" 2>&1 && rc=0 || rc=$?
  expect_eq "$rc" 0 "$road: the next run exits 0: $(tail -3 "$dir/next.out")"
  expect --show "$dir/next.out" "$road: the next run makes the backup equal" \
    cmp -s "$(backup "$road" "$try")" "$dir/master/big"
done
[ "${#late[@]}" -eq 0 ] || skip "this machine was too slow for the scenario in $TRIES tries: $(printf '%s; ' "${late[@]}")"
echo done
