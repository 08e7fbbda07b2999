#!/bin/bash
# What another user puts at a file's temporary name in a sticky slave folder
# (a FIFO, a symbolic link to a file outside, a hard link to their own file)
# neither stops nor steers the replacement of the changed file, rewritten or
# grown: the run ends in time, the file is backed up, the outside file stays
# as it was and nothing is left at the name.  The hard link is also met
# where the check for a leftover temporary did not see it (planted between
# that check and the opening: the check is made to find nothing, by strace).
# A fresh temporary is created exclusively (O_EXCL, seen with strace).
# What another user plants at the temporary's name as soon as the move over
# the file has freed it (a loop that waits for the file to be another; the
# engine held a second after its rename, by strace) is no error of the run:
# the file under its name is the one written.
. "$(dirname "$0")/lib.sh"
need_other_user
. "$(dirname "$0")/replace/common.sh"
need_strace
replace_setup f
# each engine run: m onto s, as a local job runs it; a run that a planted
# name holds up is ended after two minutes, and fails "ends in time"
RUN=(--master m --slave s --cache_path "$WORK/cache" --manifest_mode input_output --check_time --subfile_mode none)
ENGINE_LIMIT=120

# change HOW: m/f rewritten, or grown (its old data kept at its head), over a
# FIFO's buffer, with a time of its own
VERSION=0
change() {
  VERSION=$((VERSION + 1))
  if [ "$1" = rewritten ]; then
    head -c 1048576 /dev/urandom >m/f
  else
    head -c 262144 /dev/urandom >>m/f
  fi
  touch -d "@$((1600000000 + VERSION))" m/f
}

# The master folder is sticky and open to all, so the slave folder is too.
mkdir m outside theirs
chmod 1777 m
change rewritten
echo "secret" >outside/secret
chown nobody theirs
as_other_user sh -c 'echo "their own" >theirs/file'
engine first
expect_eq "$rc" 0 "the first run: $(tail -1 out.first)"
expect_eq "$(stat -c %a s)" 1777 "the slave folder is sticky and open to all"
outside_state() { stat -c '%h %s %Y' outside/secret theirs/file && cat outside/secret theirs/file; }
before=$(outside_state)

#        planted    how the file changes  the leftover check sees it
while read -r planted how seen; do
  name="$planted, $how, ${seen/yes/seen}"
  name=${name/%no/unseen}
  change "$how"
  rm -f "s/$TEMP"
  case $planted in
    fifo) as_other_user mkfifo "s/$TEMP" ;;
    symlink) as_other_user ln -s "$WORK/outside/secret" "s/$TEMP" ;;
    hardlink) as_other_user ln "$WORK/theirs/file" "s/$TEMP" ;;
  esac || fail "$name: nothing planted"
  TRACER=()
  # the first look at the name (the leftover check) finds nothing
  [ "$seen" = yes ] || TRACER=(strace -f -qq -o "trace.$VERSION" -P "$TEMP" -e trace=newfstatat,fstatat64,stat,lstat
    -e inject=newfstatat,fstatat64,stat,lstat:error=ENOENT:when=1)
  engine "$VERSION"
  expect_eq "$rc" 0 "$name: the run ends in time: $(tail -1 "out.$VERSION")"
  expect "$name: the file is backed up" cmp m/f s/f
  expect_eq "$(outside_state)" "$before" "$name: the outside file is unchanged"
  expect "$name: nothing is left at the temporary's name" test ! -e "s/$TEMP" -a ! -L "s/$TEMP"
  if [ "$seen" = no ]; then
    expect --show "trace.$VERSION" "$name: the leftover check was made to find nothing" grep -q INJECTED "trace.$VERSION"
  fi
done <<'TABLE'
fifo      rewritten  yes
fifo      grown      yes
symlink   rewritten  yes
symlink   grown      yes
hardlink  rewritten  yes
hardlink  rewritten  no
hardlink  grown      no
TABLE

# A fresh temporary, written from the start or first given the file's old
# data, is created exclusively.
for how in rewritten grown; do
  change "$how"
  TRACER=(strace -f -qq -o "trace.exclusive" -P "$TEMP" -e trace=openat)
  engine "exclusive $how"
  expect_eq "$rc" 0 "$how, nothing planted: $(tail -1 "out.exclusive $how")"
  expect "$how: the file is backed up" cmp m/f s/f
  opened=$(grep -m1 "openat(.*\"$TEMP\"" trace.exclusive || true)
  expect_eq "$(echo "$opened" | grep -c 'O_CREAT|O_EXCL.* = [0-9]' || true)" 1 "$how: the temporary is created with O_EXCL: $opened"
done

# Planted right after the move: the run ends without errors and the file is
# the new version; the planted entry (proof that it came before the check
# after the move) is left for the file's next replacement to remove.
for planted in fifo symlink; do
  change rewritten
  rm -f "s/$TEMP"
  # the planter gives up after two minutes
  as_other_user sh -c '
    n=0
    while [ "$(stat -c %i s/f)" = "$1" ] && [ "$n" -lt 12000 ]; do sleep 0.01; n=$((n + 1)); done
    if [ "$3" = fifo ]; then mkfifo "$2"; else ln -s "$4" "$2"; fi' planter "$(stat -c %i s/f)" "s/$TEMP" \
    "$planted" "$WORK/outside/secret" &
  planter=$!
  TRACER=(strace -f -qq -o "trace.after $planted" -P "$TEMP" -e trace=rename,renameat,renameat2
    -e inject=rename,renameat,renameat2:delay_exit=1000000)
  engine "after $planted"
  wait "$planter" || true
  expect_eq "$rc" 0 "$planted after the move: the run ends without errors: $(tail -3 "out.after $planted")"
  expect --show "out.after $planted" "$planted after the move: no error is said" ! grep -q "answered as done" "out.after $planted"
  expect "$planted after the move: the file is the new version" cmp m/f s/f
  expect "$planted after the move: the rename was held" grep -q DELAYED "trace.after $planted"
  expect "$planted after the move: the planting landed" test -L "s/$TEMP" -o -p "s/$TEMP"
  expect_eq "$(outside_state)" "$before" "$planted after the move: the outside file is unchanged"
done
TRACER=()
change rewritten
engine "after, next"
expect_eq "$rc" 0 "the next replacement: $(tail -1 "out.after, next")"
expect "the next replacement: the file is backed up" cmp m/f s/f
expect "the next replacement removes what was planted" test ! -e "s/$TEMP" -a ! -L "s/$TEMP"
expect --show "out.after, next" "the next replacement says it removed it" \
  grep -qF "removed 1 leftover temporaries" "out.after, next"
exit 0
