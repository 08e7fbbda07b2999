# Removal of old daily log files when the first file of the day is opened:
# with "log_age" 7 a file of today-8 goes, today-7 stays; so do files of the
# future, of other logs and names that hold no date.
. "$(dirname "$0")/lib.sh"

APP=$WORK/app
mkdir -p "$APP/config"
cp "$SRC"/config/*.yaml "$APP/config/"
export KAPPDIR=$APP
LOGS=$WORK/private/Logs
day() { date -d "$1 days" +%F; }

mkdir -p "$LOGS"
keep=("raw-$(day -7).log" "raw-$(day -1).log" "raw-$(day +3).log" "sync-$(day -30).log"
      "rawsync-$(day -30).log" "raw-2015-02-30.log" "raw-notes.log")
drop=("raw-$(day -8).log" "raw-$(day -400).log" "raw-$(date -d '-9 days' +%Y-%-m-%-d).txt")
for f in "${keep[@]}" "${drop[@]}"; do echo old >"$LOGS/$f"; done

out=$("$TT" log module --logdir "$WORK/private" --set log_age=7 258 first)
expect_eq "$out" "$LOGS/raw-$(day 0).log" "today's file"
for f in "${keep[@]}"; do [ -e "$LOGS/$f" ] || fail "removed: $f"; done
for f in "${drop[@]}"; do [ ! -e "$LOGS/$f" ] || fail "kept: $f"; done

# Without the key the roll-off is 7 days as well; "abc" means 0: every file
# of an earlier day goes at the next opening.
rm -f "$LOGS/raw-$(day 0).log"
"$TT" log module --logdir "$WORK/private" 258 default >/dev/null
[ -e "$LOGS/raw-$(day -7).log" ] || fail "default roll-off removed today-7"
rm -f "$LOGS/raw-$(day 0).log"
"$TT" log module --logdir "$WORK/private" --set log_age=abc 258 zero >/dev/null
expect_eq "$(cd "$LOGS" && ls raw-* | sort | tr '\n' ' ')" \
  "$(printf '%s\n' "raw-$(day 0).log" "raw-$(day +3).log" raw-2015-02-30.log raw-notes.log | sort | tr '\n' ' ')" \
  "files after log_age abc"
echo ok
