#!/bin/bash
# What a compare-only run (--diff_only) of a backup against its source ends
# with, one case a row, each on a fresh backup changed behind the engine's
# back: 0 when it finds nothing; 65 for a difference of content, presence or
# a file's time (also when the contents are equal); 66 when only metadata
# differs (a mode, an owner, a group, a folder's time). It changes nothing.
# A byte flipped in the backup with its time put back is seen only when the
# hashes are checked; the check command that README.md gives catches it, and
# a run with --check_hashes mends it.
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

# The check command of README.md, with its TREE and BACKUP, catches the flipped byte.
command=$(sed -n 's/^    \(build\/bin\/TovriHarbor_Sync .*--diff_only.*\)$/\1/p' "$SRC/README.md")
expect_eq "$(wc -l <<<"$command")" 1 "README.md gives one check command ($command)"
fresh
flip_byte s/d/b 500
touch -r m/d/b s/d/b
read -r -a words <<<"${command#build/bin/TovriHarbor_Sync }"
for i in "${!words[@]}"; do
  case ${words[$i]} in TREE) words[$i]=m ;; BACKUP) words[$i]=s ;; esac
done
set +e
"$ENGINE" "${words[@]}" >out 2>&1
rc=$?
set -e
expect_eq "$rc" 65 "README.md's check command finds the flipped byte"
# A run that checks the hashes (without a manifest) mends it.
engine -m m -s s --check_hashes
expect_eq "$rc" 0 "the mending run's exit code"
expect "the mended backup equals the source" cmp m/d/b s/d/b
