#!/bin/bash
# What another user puts at a changed file's temporary name in a sticky
# slave folder open to all, holding the new version's first bytes (1 byte,
# 16 bytes, 1 MiB of a master of mode 0600 that they may not read, handed
# to them), is never taken for the temporary of an interrupted copy: a file
# of theirs, a hard link to one, a symbolic link to one outside.  Planted
# before every run, it does not hold the backup back: each run ends without
# errors, resumes nothing, removes what was planted (and says so) without
# following it, and backs the file up through a fresh temporary, created
# exclusively (O_EXCL, seen with strace); the master and what the links led
# to stay as they were.  In a folder run that trusts the manifest and one
# that lists the backup, and in runs whose master is the one file
# (--master m/f --slave s/f), with the manifest and without.
. "$(dirname "$0")/lib.sh"
need_other_user
. "$(dirname "$0")/replace/common.sh"
need_strace
replace_setup f
ENGINE_LIMIT=120

VERSION=0
change() {
  VERSION=$((VERSION + 1))
  head -c $((2 << 20)) /dev/urandom >m/f
  touch -d "@$((1600000000 + VERSION))" m/f
}

# The master folder is sticky and open to all, so the slave folder of a
# folder run is too; the master file is private.
mkdir m theirs
chmod 1777 m
chown nobody theirs
change
chmod 0600 m/f
outside_state() { stat -c '%s %Y' theirs/head && sha1sum <theirs/head; }

# plant KIND BYTES: nobody puts the master's first BYTES at the temporary's
# name, as a file of theirs or a link to one outside
plant() {
  rm -f theirs/head
  head -c "$2" m/f | as_other_user sh -c 'cat >"$1"' plant theirs/head || return 1
  case $1 in
    file) head -c "$2" m/f | as_other_user sh -c 'cat >"$1"' plant "s/$TEMP" ;;
    hardlink) as_other_user ln theirs/head "s/$TEMP" ;;
    symlink) as_other_user ln -s "$WORK/theirs/head" "s/$TEMP" ;;
  esac
}

# MODE: a folder run trusting the manifest or listing the backup; "single":
# a run of the one file, into a slave folder made sticky and open to all
for mode in manifest listing single single+manifest; do
  rm -rf s
  RUN=(--master m --slave s --cache_path "$WORK/cache.$mode" --check_time --subfile_mode none)
  case $mode in single*) mkdir -m 1777 s && RUN[1]=m/f RUN[3]=s/f ;; esac
  case $mode in *manifest*) RUN+=(--manifest_mode input_output) ;; esac
  TRACER=()
  engine "$mode first"
  expect_eq "$rc" 0 "$mode: the first run: $(tail -1 "out.$mode first")"
  expect_eq "$(stat -c %a s)" 1777 "$mode: the slave folder is sticky and open to all"
  #  planted   bytes
  while read -r kind bytes; do
    name="$mode, $kind of $bytes bytes"
    change
    plant "$kind" "$bytes" || fail "$name: nothing planted"
    master=$(sha1sum <m/f)
    before=$(outside_state)
    # the name in its folder (a folder run), or the path beside the root
    TRACER=(strace -f -qq -o "trace.$VERSION" -P "$TEMP" -P "s/$TEMP" -e trace=openat)
    engine "$name"
    expect_eq "$rc" 0 "$name: the run ends without errors: $(tail -3 "out.$name")"
    expect "$name: the file is backed up" cmp m/f s/f
    expect --show "out.$name" "$name: nothing is resumed" ! grep -q "Resuming sync at offset" "out.$name"
    expect --show "out.$name" "$name: the run says it removed a leftover" \
      grep -qF "removed 1 leftover temporaries" "out.$name"
    expect "$name: nothing is left at the temporary's name" test ! -e "s/$TEMP" -a ! -L "s/$TEMP"
    expect_eq "$(sha1sum <m/f)" "$master" "$name: the master is unchanged"
    expect_eq "$(outside_state)" "$before" "$name: what they planted from is unchanged"
    opened=$(grep -m1 "openat(.*\"[^\"]*$TEMP\".*O_CREAT" "trace.$VERSION" || true)
    expect_eq "$(echo "$opened" | grep -c 'O_CREAT|O_EXCL.* = [0-9]' || true)" 1 \
      "$name: the fresh temporary is created exclusively: $opened"
  done <<'TABLE'
file      1
file      16
file      1048576
hardlink  16
symlink   16
TABLE
done
exit 0
