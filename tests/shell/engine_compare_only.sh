#!/bin/bash
# What a compare-only run (--diff_only) of a backup against its source ends
# with, one case a row, each on a fresh backup changed behind the engine's
# back: 0 when it finds nothing; 65 for a difference of content, presence or
# (without --check_hashes) a file's time, also when the contents are equal;
# 66 when only metadata differs (a mode, an owner, a group, a folder's time,
# and with --check_hashes a file's time when the hashes find the contents
# equal). It changes nothing. A byte flipped in the backup with its time put
# back is seen only when the hashes are checked; the check command that
# README.md gives catches it, and a run with --check_hashes mends it. On a
# file whose time alone differs, the check command and a plain compare-only
# run end with the codes README.md's table gives them.
. "$(dirname "$0")/lib.sh"

ENGINE=$BIN/TovriHarbor_Sync
export TOVRI_HOME=$WORK/home
mkdir -p "$TOVRI_HOME"
cd "$WORK"
mkdir -p m/d
echo hello >m/a
head -c 100000 /dev/urandom >m/d/b
# times well before the backup's changes: a file written now has another time
touch -d 2020-01-01 m/a m/d/b m/d

# engine ARGS...: output in $WORK/out, exit code in $rc
engine() {
  set +e
  "$ENGINE" --disable_ipc "$@" >out 2>&1
  rc=$?
  set -e
}
# a fresh backup s of m, made by the engine (times, modes and owners copied)
fresh() {
  rm -rf s
  engine -m m -s s
  [ "$rc" = 0 ] || fail "the backup could not be made: $(tail -n 3 out)"
}
# what the backup holds: names, kinds, modes, owners, times, sizes, contents
snapshot() {
  (cd s && find . -printf '%p %y %m %u %g %T@ %s\n' | sort && find . -type f -print0 | sort -z | xargs -0 sha1sum)
}
root=$([ "$(id -u)" = 0 ] && echo yes || echo no)

# the case | root only | the change made to the backup | options | exit code
while IFS='|' read -r name needsRoot change options code; do
  [ -n "$name" ] || continue
  if [ "$needsRoot" = yes ] && [ "$root" = no ]; then
    echo "$name: not checked (needs root)"
    continue
  fi
  fresh
  eval "$change"
  before=$(snapshot)
  # shellcheck disable=SC2086
  engine --diff_only -m m -s s $options
  expect_eq "$rc" "$code" "$name: exit code"
  expect_eq "$(snapshot)" "$before" "$name: the backup is left as it was"
done <<'TABLE'
equal|no|:||0
content differs (size)|no|echo longer >s/a||65
content differs (same size, new time)|no|echo hellp >s/a||65
missing in the backup|no|rm s/d/b||65
extra in the backup|no|echo x >s/extra||65
only a file's time (contents equal)|no|touch -d 2001-01-01 s/a||65
a file's mode|no|chmod 600 s/a||66
a file's owner|yes|chown nobody s/a||66
a file's group|yes|chgrp "$(id -gn nobody)" s/a||66
a folder's time|no|touch -d 2001-01-01 s/d||66
a folder's mode|no|chmod 700 s/d||66
a byte flipped, its time put back|no|flip_byte s/d/b 500; touch -r m/d/b s/d/b||0
the same, hashes checked|no|flip_byte s/d/b 500; touch -r m/d/b s/d/b|--check_hashes|65
TABLE

# The check command of README.md, with its TREE and BACKUP: it catches the
# flipped byte, and it takes a file whose time alone differs for a metadata
# difference, as the README's table says (where a plain compare-only run
# takes it for a difference).
# (The home it names before the program is the test's own here.)
command=$(sed -n 's/^    \(TOVRI_HOME=[^ ]* \)\{0,1\}\(build\/bin\/TovriHarbor_Sync .*--diff_only.*\)$/\2/p' "$SRC/README.md")
expect_eq "$(wc -l <<<"$command")" 1 "README.md gives one check command ($command)"
read -r -a words <<<"${command#build/bin/TovriHarbor_Sync }"
for i in "${!words[@]}"; do
  case ${words[$i]} in TREE) words[$i]=m ;; BACKUP) words[$i]=s ;; esac
done
check_command() {
  set +e
  "$ENGINE" "${words[@]}" >out 2>&1
  rc=$?
  set -e
}
fresh
touch -d 2001-01-01 s/a
before=$(snapshot)
check_command
expect_eq "$rc" 66 "README.md's check command on a file's time alone"
engine --diff_only -m m -s s
expect_eq "$rc" 65 "a plain compare-only run on a file's time alone"
expect_eq "$(snapshot)" "$before" "a file's time alone: the backup is left as it was"
ROW_65=$(grep '^| 65 |' "$SRC/README.md")
ROW_66=$(grep '^| 66 |' "$SRC/README.md")
expect "the README's row for 65 gives a file's time to runs without --check_hashes" \
  grep -qF "without \`--check_hashes\`, a file's modification time" <<<"$ROW_65"
expect "the README's row for 66 gives a file's time with equal contents to runs with --check_hashes" \
  grep -qF "with \`--check_hashes\` (as in the check command below), a file's modification time when its contents are equal" \
  <<<"$ROW_66"
fresh
flip_byte s/d/b 500
touch -r m/d/b s/d/b
check_command
expect_eq "$rc" 65 "README.md's check command finds the flipped byte"
# A run that checks the hashes (without a manifest) mends it.
engine -m m -s s --check_hashes
expect_eq "$rc" 0 "the mending run's exit code"
expect "the mended backup equals the source" cmp m/d/b s/d/b
