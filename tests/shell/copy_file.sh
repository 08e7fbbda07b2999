#!/bin/bash
# Files copied through the file step: sizes around the buffer size copy
# cmp-equal with the hash of sha1sum; a correct prefix on the slave is
# resumed (only the rest is written), a prefix with a wrong byte is copied
# from 0, a master shorter than the slave leaves no old bytes behind, and
# with client_used and seek_zero_length the resume starts on a
# seek-zero boundary; a slave with a second name is replaced, not written
# through; the comparisons decide between a copy, an attribute change and
# nothing; a change list's ranges written by patch passes give the slave the
# earlier time of a copy made within its master's second.  Writes are seen through test-tool copy's write log.
. "$(dirname "$0")/lib.sh"
R=1048576
mkdir -p "$WORK/m" "$WORK/s"
cd "$WORK" || fail "no work directory"
sum_log() { awk '{ s += $2 } END { print s + 0 }' "$WORK/wl"; }
copy() { "$TT" copy --write-log "$WORK/wl" m s "$@" --buffer_size $R --cache_path "$WORK/cache" >"$WORK/out" 2>&1; }
field() { tr ' ' '\n' <"$WORK/out" | sed -n "s/^$1=//p" | head -1; }

# sizes around the buffer size, one file at a time and in a whole run
for n in 0 1 $((R - 1)) $R $((R + 1)) $((3 * R + 7)); do
  head -c $n /dev/urandom >"m/f$n"
  copy "f$n" || fail "copy of $n bytes: $(cat "$WORK/out")"
  cmp -s "m/f$n" "s/f$n" || fail "copy of $n bytes differs"
  expect_eq "$(field hash)" "$(sha1sum <"m/f$n" | cut -d' ' -f1)" "hash of $n bytes"
  expect_eq "$(sum_log)" "$n" "bytes written for $n bytes"
done
head -c $((100 * R)) /dev/urandom >m/big
mkdir -p s2
"$TT" sync --disable_ipc --master m --slave s2 --buffer_size $R --cache_path "$WORK/cache" >"$WORK/out" 2>&1 || fail "sync: $(cat "$WORK/out")"
for f in m/*; do cmp -s "$f" "s2/${f#m/}" || fail "sync of $f differs"; done

# resume
head -c 3000000 /dev/urandom >m/r
head -c 1000000 m/r >s/r
copy r || fail "resume: $(cat "$WORK/out")"
expect_eq "$(field action)" "appending" "action of a resumed copy"
expect_eq "$(head -1 "$WORK/wl" | cut -d' ' -f1)" "1000000" "first write of a resumed copy"
expect_eq "$(sum_log)" "2000000" "bytes written by a resumed copy"
cmp -s m/r s/r || fail "resumed copy differs"

head -c 1000000 m/r >s/r
flip_byte s/r 4711
copy r || fail "wrong prefix: $(cat "$WORK/out")"
expect_eq "$(sum_log)" "3000000" "bytes written over a wrong prefix"
expect_eq "$(head -1 "$WORK/wl" | cut -d' ' -f1)" "0" "first write over a wrong prefix"
cmp -s m/r s/r || fail "copy over a wrong prefix differs"

head -c 1000000 m/r >s/r
copy r --client_used --seek_zero_length 65536 || fail "client-used resume: $(cat "$WORK/out")"
expect_eq "$(head -1 "$WORK/wl" | cut -d' ' -f1)" "983040" "resume offset on a seek-zero boundary"
expect_eq "$(sum_log)" "$((3000000 - 983040))" "bytes written from the boundary"
cmp -s m/r s/r || fail "client-used resumed copy differs"

# a slave as long as the master is not resumed but compared and copied whole
flip_byte s/r 10
touch -d @1000000000 s/r
copy r || fail "same length: $(cat "$WORK/out")"
expect_eq "$(sum_log)" "3000000" "bytes written over a changed file of the same length"
cmp -s m/r s/r || fail "copy over a changed file of the same length differs"
# a master shorter than the slave: the slave ends where the master does
for n in 0 10 $((R + 1)); do
  head -c $n /dev/urandom >m/short
  head -c $((3 * R)) /dev/urandom >s/short
  copy short || fail "copy of $n bytes over a longer slave: $(cat "$WORK/out")"
  cmp -s m/short s/short || fail "copy of $n bytes over a longer slave differs"
done

# a slave file with a second name is replaced, never written through: the
# other name keeps its bytes, even where the slave is a correct prefix that
# would otherwise be resumed
head -c 1000000 m/r >s/r
ln s/r s/r-other
cp s/r "$WORK/r-kept"
copy r || fail "linked slave: $(cat "$WORK/out")"
cmp -s m/r s/r || fail "copy over a linked slave differs"
cmp -s "$WORK/r-kept" s/r-other || fail "the slave's other name was written through"
expect_eq "$(head -1 "$WORK/wl" | cut -d' ' -f1)" "0" "first write over a linked slave"
expect_eq "$(stat -c %h s/r)" "1" "links of the copied slave"

# a file appended to while it is copied is copied again by the next run
mkdir -p gm gs
head -c $((40 * R)) /dev/urandom >gm/grow
( while :; do head -c 65536 /dev/zero >>gm/grow; done ) &
writer=$!
"$TT" sync --disable_ipc --master gm --slave gs --buffer_size $R --cache_path "$WORK/cache" >"$WORK/out" 2>&1 || true
kill $writer
wait $writer 2>/dev/null || true
"$TT" sync --disable_ipc --master gm --slave gs --buffer_size $R --cache_path "$WORK/cache" >"$WORK/out" 2>&1 || fail "second run: $(cat "$WORK/out")"
cmp -s gm/grow gs/grow || fail "a file appended to during its copy differs after the next run"
# the comparisons of the file step: the slave has the master's size, a
# different time and (where marked) different bytes
head -c 65536 /dev/urandom >m/c
while read -r same options action reason uploaded; do
  cp m/c s/c
  [ "$same" = yes ] || flip_byte s/c 100
  touch -d @1000000000 s/c
  [ "$options" = - ] && options=
  # shellcheck disable=SC2086
  copy c $options || fail "compare ($options): $(cat "$WORK/out")"
  expect_eq "$(field action)/$(field reason)/$(field uploaded)" "$action/$reason/$uploaded" "compare ($same $options)"
  if [ "$uploaded" != 0 ]; then cmp -s m/c s/c || fail "compare ($same $options) left the slave different"; fi
done <<'TABLE'
yes - syncing of 0
no - modifying hashes 65536
yes --ignore_hashes modifying values 65536
no --no_check_time syncing values 0
no --check_hashes modifying hashes 65536
TABLE

# a change list's ranges written by patch passes (--patch), to the local
# slave and to a remote store: the first range and the final one go alone,
# those between them as one multi-range write; the final write gives the
# slave the earlier time while the master's second is not over (its time an
# hour ahead of this computer's clock), and the master's own once the second
# look finds it unchanged (its time in the current second)
head -c $((4 * R)) /dev/urandom >m/p
while read -r where changes kinds; do
  [ "$where" = local ] && remote= || remote=--remote
  for when in ahead now; do
    cp m/p s/p
    touch -d @1500000000 s/p
    specs=()
    for ((i = 1; i <= changes; i++)); do
      head -c 4 /dev/urandom | dd of=m/p bs=1 seek=$((i * 700000)) conv=notrunc status=none
      specs+=("$((i * 700000)):4")
    done
    [ "$when" = ahead ] && at=$(($(date +%s) + 3600)) || at=$(date +%s)
    touch -d "@$at.5" m/p
    "$TT" changelist write "$WORK/changes" "${specs[@]}" >/dev/null
    # shellcheck disable=SC2086
    "$TT" copy $remote --write-log "$WORK/wl" m s p --buffer_size $R --cache_path "$WORK/cache" --patch \
      --change_list "$WORK/changes" >"$WORK/out" 2>&1 || fail "change list ($where, $changes, $when): $(cat "$WORK/out")"
    expect "change list ($where, $changes ranges, $when): the slave equals the master" cmp -s m/p s/p
    expect_eq "$(cut -d' ' -f3 "$WORK/wl" | tr '\n' ' ')" "$kinds " "change list ($where, $changes ranges, $when): the writes"
    [ "$when" = ahead ] && want=$((at - 1)) || want=$at
    expect_eq "$(stat -c %Y s/p)" "$want" "change list ($where, $changes ranges, $when): the slave's time"
  done
done <<'TABLE'
local 2 put put
local 5 put multi multi multi put
remote 2 put put
remote 5 put multi multi multi put
TABLE
exit 0
