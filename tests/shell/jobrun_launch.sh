# Executable task launch through test-tool jobrun (real scheduler and job
# runner), with a stand-in engine that records what it was given:
#   - file mode: argv is [program, --config_file, PATH]; the file is 0600,
#     one LF-ended piece a line with the identity pieces, the master URL
#     without its password and a slave_password piece holding no clear
#     password; the file is gone once the task has ended; two tasks of one
#     exe_group running side by side get two different files;
#   - the child holds exactly descriptors 0, 1 and 2 while the runner's side
#     holds 2,000 more;
#   - line and env modes never leave a URI password in argv or environment,
#     even where passwords would stay embedded;
#   - no password (clear or scrambled) reaches "TaskState", events or output;
#   - "stdio" "NAME:LABEL" hands the child's streams to that output handler,
#     every line (the unterminated last one too) delivered before the task's
#     end is reported; an unknown handler leaves the task running normally.
. "$(dirname "$0")/lib.sh"

use_app_dir
FAKE=$SRC/tests/shell/jobrun/fake_engine.py
export OUT=$WORK/out
PRIV=$WORK/private
mkdir -p "$OUT"
MASTER='https://alice:Sesame99@store.example/data'
SLAVE='https://bob:Lantern42@dest.example/backup'
SPECS='encrypt_uri=master,,master_password encrypt_uri=slave,,slave_password'

# ---- file mode, 2,000 descriptors held by the runner's side ----
got=$(HOLD=1.5 "$TT" jobrun --private "$PRIV" --open-fds 2000 \
  "a exe exe_group=g $SPECS -- $FAKE --master=$MASTER --slave=$SLAVE" \
  "b exe exe_group=g $SPECS -- $FAKE --master=$MASTER --slave=$SLAVE")
recs=("$OUT"/rec.*)
expect_eq "${#recs[@]}" 2 "runs of the two tasks"
files=()
for rec in "${recs[@]}"; do
  pid=${rec##*.}
  argv=$(sed -n 's/^argv //p' "$rec")
  file=$(sed -n 's/^file //p' "$rec")
  expect_eq "$argv" "$FAKE|--config_file|$file" "argument vector"
  [[ "$file" == "$PRIV"/zadazav_?????? ]] || fail "argument file name: $file"
  expect_eq "$(sed -n 's/^mode //p' "$rec")" 600 "argument file mode"
  expect_eq "$(sed -n 's/^fds //p' "$rec")" "0 1 2" "child descriptors"
  copy=$OUT/argfile.$pid
  [ "$(tail -c1 "$copy" | od -An -c | tr -d ' ')" = '\n' ] || fail "last line not LF-ended"
  grep -q $'\r' "$copy" && fail "CR in argument file"
  grep -qx -- '--master=https://alice@store.example/data' "$copy" || fail "master URL: $(cat "$copy")"
  grep -qx -- '--slave=https://bob@dest.example/backup' "$copy" || fail "slave URL: $(cat "$copy")"
  grep -qx -- '--log_stdout=no' "$copy" || fail "log_stdout piece"
  grep -qE -- '^--jobid=[0-9]+$' "$copy" || fail "jobid piece"
  grep -qE -- '^--sessionid=[0-9]+$' "$copy" || fail "sessionid piece"
  grep -qE -- '^--slave_password=.+$' "$copy" || fail "slave_password piece"
  grep -qE -- '^--master_password=.+$' "$copy" || fail "master_password piece"
  grep -q -e Sesame99 -e Lantern42 "$copy" && fail "clear password in the argument file"
  [ -e "$file" ] && fail "argument file left behind: $file"
  files+=("$file")
done
[ "${files[0]}" != "${files[1]}" ] || fail "two launches shared one argument file"
# Both tasks started.
expect_eq "$(grep -c '^TaskState .*state=1 .*task_hashid=' <<<"$got")" 2 "tasks started"
[ -z "$(ls -A "$PRIV")" ] || fail "private directory not empty: $(ls "$PRIV")"

# The scrambled forms must not show either.
scrambled=$(sed -n 's/^--slave_password=//p; s/^--master_password=//p' "$OUT"/argfile.* | sort -u)
for secret in Sesame99 Lantern42 $scrambled; do
  grep -qF -- "$secret" <<<"$got" && fail "secret $secret in the output"
done
grep -q '^TaskState .*task_action=.*--master="https://alice@store.example/data".*--master_password=XXX' <<<"$got" \
  || fail "masked task_action: $(grep task_action <<<"$got" | head -n1)"

# ---- line and env modes, embedding allowed by the settings ----
for mode in line env; do
  rm -f "$OUT"/rec.*
  got=$("$TT" jobrun --private "$PRIV" --set embed_task_password=true \
    "c exe param=$mode $SPECS -- $FAKE --master=$MASTER")
  rec=$(echo "$OUT"/rec.*)
  grep -q -e Sesame99 "$rec" && fail "$mode mode: password reached the child: $(cat "$rec")"
  grep -q -e Sesame99 <<<"$got" && fail "$mode mode: password in the output"
  case $mode in
    line) grep -q '^argv .*|--master|https://alice@store.example/data|' "$rec" || fail "line argv: $(cat "$rec")"
          grep -q '|--master_password|' "$rec" || fail "line mode: no master_password";;
    env) expect_eq "$(sed -n 's/^argv //p' "$rec")" "$FAKE" "env mode argv"
         grep -q '^env --master=https://alice@store.example/data$' "$rec" || fail "env entries: $(cat "$rec")"
         grep -q '^env --log_stdout=no$' "$rec" || fail "env log_stdout";;
  esac
done

# ---- output handlers ----
TALK=$SRC/tests/shell/jobrun/talker.sh
got=$("$TT" jobrun --private "$PRIV" "o exe param=line stdio=record:Main:x -- $TALK" \
                                     "n exe param=line stdio=nosuch -- $TALK")
expect_eq "$(grep '^OUTPUT' <<<"$got" | sort)" "OUTPUT o Main:x E:hello err
OUTPUT o Main:x O:hello out
OUTPUT o Main:x O:partial" "handler lines"
last_line=$(grep -n '^OUTPUT o .*partial' <<<"$got" | cut -d: -f1)
end_line=$(grep -n '^TaskState .* state=2 .*task_hashid=o ' <<<"$got" | cut -d: -f1)
[ "$last_line" -lt "$end_line" ] || fail "output after the task's end notice"
grep -q '^TaskState error=0 .* state=2 .*task_hashid=n ' <<<"$got" || fail "task with an unknown handler"

# ---- a program that cannot be executed ----
got=$("$TT" jobrun --private "$PRIV" "x exe param=line -- $WORK/no-such-program")
grep -q "^EVENT 180[0-9][0-9][0-9] local [0-9]* .* $WORK/no-such-program$" <<<"$got" || fail "exec failure event: $got"
grep -q '^TaskState .*state=5 .*task_hashid=x ' <<<"$got" || fail "exec failure not FAILED"

# The launch measurement the benchmark uses (format only; no timing asserted).
got=$("$TT" jobrun --open-fds 2000 --bench-launch 5 -- /bin/true)
[[ "$got" =~ ^launch_ms_median=[0-9]+\.[0-9]+$ ]] || fail "bench-launch: $got"
echo ok
