# A damaged dictionary in the programs' configuration folder leaves its line
# in their logs, once, besides standard error, and never on standard output:
# the daemon's general log (the daemon in the foreground with a test home)
# and the engine's raw log. Damaged are the event dictionary (then no code of
# the file can be logged), the output dictionary, and for the engine the
# translation dictionary that a failing run first needs mid-run.
. "$(dirname "$0")/lib.sh"

need_no_daemon
BROKEN=$'schema_version: 1\ndictionary_version: x\n---\nevent_code: [100\n'
trap '[ -z "${PID:-}" ] || kill "$PID" 2>/dev/null || true' EXIT

# damaged NAME FILE: a configuration folder of its own with FILE (of the
# shipped dictionaries) broken, and a home of its own.
damaged() {
  use_app_dir
  mv "$APP" "$WORK/app-$1"
  APP=$WORK/app-$1
  export KAPPDIR=$APP TOVRI_HOME=$WORK/home-$1
  mkdir -p "$TOVRI_HOME"
  printf '%s' "$BROKEN" >"$APP/config/$2"
}

# logged NAME FILE LOG OUT ERR: the line standard error has for FILE is in
# LOG once, as the last field of a notice 405, and not in OUT.
logged() {
  local line
  line=$(grep -F " in file $APP/config/$2" "$5" || true)
  expect_eq "$(grep -c . <<<"$line")" 1 "$1: one line on standard error: $(cat "$5")"
  expect "$1: standard error says why: $line" grep -q '^YAML Exception : ' <<<"$line"
  expect_eq "$(LINE=$line awk -F'\t' '$2 == "405" && $NF == ENVIRON["LINE"]' "$3" | wc -l)" 1 \
    "$1: the line is in the log once: $(tail -n 5 "$3")"
  expect "$1: nothing of it on standard output" ! grep -qF -- "$APP/config/$2" "$4"
}

# The daemon: its general log holds the line once it has started.
for c in event:event_dict.yaml output:customer_output_dict.yaml; do
  name=daemon-${c%%:*} file=${c#*:}
  damaged "$name" "$file"
  "$BIN/TovriHarbor" -d --testlog >"$WORK/$name.out" 2>"$WORK/$name.err" &
  PID=$!
  wait_until 120 has_name Startup || fail "$name: no Startup in the ktest log: $(cat "$WORK/$name.err")"
  # Logged in the start-up; waited for all the same.
  wait_until 120 eval "general | grep -F -- ' in file $APP/config/$file' >/dev/null" || true
  general >"$WORK/$name.log"
  daemon_stop
  expect_eq "$STOP_STATUS" 0 "$name: exit status after SIGTERM"
  logged "$name" "$file" "$WORK/$name.log" "$WORK/$name.out" "$WORK/$name.err"
done

# The engine: its raw log holds the line at the end of the run. The run with
# the damaged translation dictionary gets a master that is not there: it
# fails reading it, and translates the error number for the first time then.
for c in event:event_dict.yaml:m output:customer_output_dict.yaml:m translation:apple_translation_dict.yaml:missing; do
  IFS=: read -r kind file master <<<"$c"
  name=engine-$kind
  damaged "$name" "$file"
  mkdir -p "$WORK/$name/m" && echo data >"$WORK/$name/m/f"
  status=0
  (cd "$WORK/$name" && "$BIN/TovriHarbor_Sync" --disable_ipc -m "$master" -s s --cache_path c \
    >"$WORK/$name.out" 2>"$WORK/$name.err") || status=$?
  if [ "$master" = m ]; then
    expect_eq "$status" 0 "$name: the run's exit status: $(tail -n 3 "$WORK/$name.out")"
  else
    expect "$name: the run fails ($status)" test "$status" -ne 0
  fi
  cat "$TOVRI_HOME"/Logs/rawsync-*.log >"$WORK/$name.log" 2>/dev/null || fail "$name: no raw log"
  logged "$name" "$file" "$WORK/$name.log" "$WORK/$name.out" "$WORK/$name.err"
done
echo ok
