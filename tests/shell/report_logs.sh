# The engine's four log files: which events each takes (symbolic links,
# unsupported items, the customer-visible events, everything raw), fire-once
# and fire-limited events, private modes, and "local_logs" set to false.
. "$(dirname "$0")/lib.sh"

APP=$WORK/app
mkdir -p "$APP/config"
cp "$SRC"/config/*.yaml "$APP/config/"
export KAPPDIR=$APP
TODAY=$(date +%F)

# 101 firings of a notice limited to 100 per session.
LIMITED=()
for i in $(seq 101); do LIMITED+=(-- 95002 local 2 "No such file" "/data/f$i"); done

out=$("$TT" report logs --logdir "$WORK/priv" 252 docs/link ../target -- 253 dev/pipe fifo -- 0 "a debug line" \
  -- 31040 1 3 -- 31040 1 3 "${LIMITED[@]}")
L=$WORK/priv/Logs
expect_eq "$out" "rawsync=$L/rawsync-$TODAY.log
symlink=$L/symlink-$TODAY.log
sync=$L/sync-$TODAY.log
unsupported=$L/unsupported-$TODAY.log" "log paths"

codes() {  # the codes of the events this test fired, one per line, from a raw log
  awk -F'\t' '$4 == "test-tool/report" {print $2}' "$1"
}
has() { grep -qF -- "$2" "$1" || fail "$(basename "$1") lacks [$2]: $(cat "$1")"; }
lacks() { ! grep -qF -- "$2" "$1" || fail "$(basename "$1") holds [$2]"; }

# rawsync: every event, in firing order, up to the fire limit.
expect_eq "$(codes "$L/rawsync-$TODAY.log" | uniq -c | awk '{print $2 "x" $1}' | tr '\n' ' ')" \
  "252x1 253x1 0x1 31040x2 95002x100 " "raw log"
# symlink: notice 252 alone, in the default format.
expect_eq "$(awk 'NR>1' "$L/symlink-$TODAY.log" | sed 's/^[0-9-]* [0-9:]* //')" "Symbolic link docs/link -> ../target" "symlink log"
# unsupported: notice 253 alone.
expect_eq "$(awk 'NR>1' "$L/unsupported-$TODAY.log" | sed 's/^[0-9-]* [0-9:]* //')" \
  "Skipped dev/pipe: items of type fifo are not supported" "unsupported log"
# sync: customer-visible notices, a fire-once notice once, no debug line.
S=$L/sync-$TODAY.log
has "$S" "Symbolic link docs/link -> ../target"
has "$S" "Skipped dev/pipe"
lacks "$S" "a debug line"
expect_eq "$(grep -c "certificate was rejected" "$S")" "1" "fire-once notice in the sync log"
expect_eq "$(grep -c "Could not examine" "$S")" "100" "fire-limited notice in the sync log"

for f in "$L"/*.log; do expect_eq "$(stat -c %a "$f")" "600" "mode of $f"; done
expect_eq "$(stat -c %a "$L")" "700" "mode of the Logs folder"

# local_logs false: the modules are there, but no event line reaches a file.
out=$("$TT" report logs --logdir "$WORK/off" --set local_logs=false 252 docs/link t -- 253 p fifo -- 0 dbg)
while IFS='=' read -r name path; do
  [ ! -e "$path" ] || expect_eq "$(awk -F'\t' '$2 != "-1"' "$path" | wc -l)" "0" "$name with local_logs false"
done <<<"$out"
echo ok
