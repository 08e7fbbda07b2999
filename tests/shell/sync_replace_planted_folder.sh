#!/bin/bash
# A folder that another user made at a changed file's temporary name in a
# sticky slave folder open to all (empty, or holding files, a folder, a
# symbolic link to a file outside, a hard link to their own file and a
# FIFO) does not keep the file from its backup: the run removes the folder
# with what it holds, following no link, and backs the file up; it ends
# without errors, says it removed a leftover, and what the links led to
# stays as it was.  In runs that trust the manifest and in runs that list
# the backup, each also with allow_delete, and in runs whose master is the
# one file (--master m/f --slave s/f), whose temporary lies beside it in the
# folder that holds it, with the manifest and without.
. "$(dirname "$0")/lib.sh"
need_other_user
. "$(dirname "$0")/replace/common.sh"
replace_setup f
ENGINE_LIMIT=120

VERSION=0
change() {
  VERSION=$((VERSION + 1))
  head -c 262144 /dev/urandom >m/f
  touch -d "@$((1600000000 + VERSION))" m/f
}

# The master folder is sticky and open to all, so the slave folder is too.
mkdir m outside theirs
chmod 1777 m
echo "secret" >outside/secret
chown nobody theirs
as_other_user sh -c 'echo "their own" >theirs/file'
outside_state() { stat -c '%h %s %Y' outside/secret theirs/file && cat outside/secret theirs/file; }
before=$(outside_state)

# plant KIND: nobody makes a folder at the temporary's name, empty or full
plant() {
  as_other_user mkdir "s/$TEMP" || return 1
  [ "$1" = full ] || return 0
  as_other_user sh -c "
    cd 's/$TEMP' && echo data >file && mkdir -p inner/deeper && echo more >inner/deeper/file &&
    ln -s '$WORK/outside/secret' link && ln '$WORK/theirs/file' hardlink && mkfifo fifo && ln -s .. up"
}

# MODE: manifest or listing, "+delete" with allow_delete; "single": a run of
# the one file, into a slave folder made sticky and open to all
for mode in manifest manifest+delete listing listing+delete single single+manifest; do
  rm -rf s
  RUN=(--master m --slave s --cache_path "$WORK/cache.$mode" --check_time --subfile_mode none)
  case $mode in single*) mkdir -m 1777 s && RUN[1]=m/f RUN[3]=s/f ;; esac
  case $mode in *manifest*) RUN+=(--manifest_mode input_output) ;; esac
  case $mode in *+delete) RUN+=(--allow_delete) ;; esac
  change
  engine "$mode first"
  expect_eq "$rc" 0 "$mode: the first run: $(tail -1 "out.$mode first")"
  expect_eq "$(stat -c %a s)" 1777 "$mode: the slave folder is sticky and open to all"
  for kind in empty full; do
    name="$mode, $kind folder"
    change
    rm -rf "s/$TEMP"
    plant "$kind" || fail "$name: nothing planted"
    engine "$name"
    expect_eq "$rc" 0 "$name: the run ends without errors: $(tail -3 "out.$name")"
    expect "$name: the file is backed up" cmp m/f s/f
    expect "$name: nothing is left at the temporary's name" test ! -e "s/$TEMP" -a ! -L "s/$TEMP"
    expect_eq "$(outside_state)" "$before" "$name: what the links led to is unchanged"
    expect --show "out.$name" "$name: the run says it removed a leftover" \
      grep -qF "removed 1 leftover temporaries" "out.$name"
  done
done
exit 0
