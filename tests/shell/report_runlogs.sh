# The run statistics' own logs: a compare-only run writes the diff log (its
# first line names both ends with passwords masked, then one line per
# difference); other runs write no diff log; the sync log stays off.  The
# password is in no file and no output.
. "$(dirname "$0")/lib.sh"

APP=$WORK/app
mkdir -p "$APP/config"
cp "$SRC"/config/*.yaml "$APP/config/"
export KAPPDIR=$APP
TODAY=$(date +%F)
SECRET=Pa55w0rdSecret

out=$("$TT" report runlogs --logdir "$WORK/priv" --diff "docs/a.txt" "Does not exist on master." \
  --diff "b" "Sizes differ." -- -m "$WORK/master" --diff_only --slave "https://u:$SECRET@dav.example/x")
DIFF=$WORK/priv/Logs/diff-$TODAY.log
expect_eq "$out" "diff=$DIFF
sync=" "log paths"
# Lines: the version line, then local time, a blank and the text.
expect_eq "$(awk 'NR>1' "$DIFF" | sed -E 's#^[0-9]{2}/[0-9]{2}/[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} ##')" \
  "** Starting sync.  Src: $WORK/master, Dest: https://u:XXX@dav.example/x
docs/a.txt: Does not exist on master.
b: Sizes differ." "diff log"
expect_eq "$(stat -c %a "$DIFF")" "600" "diff log mode"
! grep -rqF "$SECRET" "$WORK/priv" || fail "the password reached a file"
! grep -qF "$SECRET" <<<"$out" || fail "the password was printed"

# Not a compare-only run, or the diff log disabled: no diff log.
for extra in "" "--diff_only --disable_difflog"; do
  # shellcheck disable=SC2086
  out=$("$TT" report runlogs --logdir "$WORK/priv2" --diff x y -- -m "$WORK/master" -s "$WORK/slave" $extra)
  expect_eq "$out" "diff=
sync=" "logs with [$extra]"
done
[ ! -s "$WORK/priv2/Logs/diff-$TODAY.log" ] || [ "$(wc -l <"$WORK/priv2/Logs/diff-$TODAY.log")" -le 1 ] \
  || fail "a disabled diff log got lines"
echo ok
