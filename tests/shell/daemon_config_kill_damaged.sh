#!/bin/bash
# A configuration answer that changes the keys and the jobs (Tev double),
# stored by a daemon killed with SIGKILL as it enters the first rename of the
# change's commit (strace's fault injection at the first rename of
# .Config.yaml.next over Config.yaml): the change's journal and
# its three staged files are on disk, no file is replaced yet. Each case then
# damages what the kill left, as a disk or a hand may between a kill and the
# next start, and the next start (whose configuration call fails, so that it
# brings the stored configuration into use) must find the earlier
# generation whole (never the new keys with the earlier jobs, never a
# damaged file), say in its log that the change was discarded (notice 591),
# and leave no part of the change in the home.
. "$(dirname "$0")/lib.sh"

need_no_daemon
command -v strace >/dev/null || skip "strace is not installed"
strace -f -qq -o /dev/null true 2>/dev/null || skip "strace cannot trace processes here"
command -v python3 >/dev/null && python3 -c 'import yaml' 2>/dev/null || skip "no python3-yaml"
use_app_dir
export TOVRI_HOME=$WORK/home
start_tev_server
home_identity S1 'k+damaged/kill='
PID=
trap 'kill -KILL $PID 2>/dev/null || true; tev_cleanup' EXIT

KEYS=300
. "$(dirname "$0")/sysconfig/generations.sh"

# The raw lines of notice 591 in the daemon's general log.
discard_lines() { general | awk -F'\t' '$2 == 591' | wc -l; }

# ---- the earlier configuration, stored whole ----
answer old
daemon_start ConfigReady
daemon_stop
[ "$(generation)" = old ] || fail "the earlier configuration was not stored: $(generation)"
mkdir "$WORK/old" && cp -p "$TOVRI_HOME"/Config*.yaml "$WORK/old/" || fail "could not keep the earlier configuration"

# The new answer over the earlier configuration, stored by a daemon killed
# as it enters the commit's first rename.
kill_at_commit() {  # CASE
  cp -p "$WORK/old"/Config*.yaml "$TOVRI_HOME/"
  rm -f "$TEV_DIR/script/cmd/config/info_v3.json"
  answer new
  local status=0
  # (The shell's own line about the killed command goes nowhere.)
  { timeout 360 strace -f -qq -o /dev/null -P "$TOVRI_HOME/.Config.yaml.next" -e trace=rename,renameat,renameat2 \
    -e inject=rename,renameat,renameat2:error=EIO:signal=KILL:when=1 \
    "$BIN/TovriHarbor" -d --testlog >>"$WORK/daemon.out" 2>&1; } 2>/dev/null || status=$?
  [ "$status" = 137 ] || fail "$1: the daemon was not killed at the commit (status $status): $(tail -n 5 "$WORK/daemon.out")"
  local name
  for name in .Config.yaml.set .Config.yaml.next .Config_job.yaml.next .Config_src_exclude.yaml.next; do
    [ -f "$TOVRI_HOME/$name" ] || fail "$1: the kill did not leave $name ($(ls -A "$TOVRI_HOME" | tr '\n' ' '))"
  done
  [ "$(generation)" = old ] || fail "$1: a file was replaced before the kill: $(generation)"
}

# Damage done to what the kill left: FILE of the home, and how.
damage() {  # FILE HOW
  python3 - "$TOVRI_HOME/$1" "$2" <<'PY'
import sys
path, how = sys.argv[1:]
data = open(path, "rb").read()
if how == "cut-after-first-file":
    # up to the end of the line that names the keys file, as if the
    # journal had named it alone
    data = data[: data.index(b"Config.yaml\n") + len(b"Config.yaml\n")]
elif how == "garbage":
    middle = len(data) // 2
    data = data[:middle] + b"#" * 16 + data[middle + 16:]
elif how == "half":
    data = data[: len(data) // 2]
elif how == "grown":
    data = data + b"Config_job.yaml\n" * 5000
open(path, "wb").write(data)
PY
}

cases=(
  "journal cut short after the keys file|.Config.yaml.set|cut-after-first-file"
  "journal holding garbage|.Config.yaml.set|garbage"
  "journal larger than a journal can be|.Config.yaml.set|grown"
  "staged job file cut to half|.Config_job.yaml.next|half"
  "staged keys file holding garbage|.Config.yaml.next|garbage"
  "staged job file removed|.Config_job.yaml.next|remove"
)
for c in "${cases[@]}"; do
  IFS='|' read -r what file how <<<"$c"
  kill_at_commit "$what"
  if [ "$how" = remove ]; then rm -f "$TOVRI_HOME/$file"; else damage "$file" "$how"; fi

  tev_script cmd/config/info_v3 '{"status": 500}'
  before=$(discard_lines)
  daemon_start ConfigReady
  expect_eq "$(generation)" old "$what: the next start finds the earlier generation whole"
  expect "$what: the discarded change is said in the daemon's log" test "$(discard_lines)" -gt "$before"
  daemon_stop
  expect_eq "$STOP_STATUS" 0 "$what: the next start's daemon ends with status 0"
  expect_eq "$(ls -A "$TOVRI_HOME" | grep -c '^\.Config' || true)" 0 \
    "$what: no part of the discarded change is left ($(ls -A "$TOVRI_HOME" | tr '\n' ' '))"
done
echo "daemon config kill damaged: done"
