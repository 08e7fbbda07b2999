# Shared by the tests of a local backup onto a disk whose file system keeps
# less than the test folder's (sync_plaindisk_*.sh; sourced after lib.sh,
# once the test has mounted the disk): one backup as listing mode, manifest
# mode and a restore make it, and what tells that the disk got the data.
#   refused_attributes DISK NAME...: the changed files reach a disk that
#     refuses the modes or owners of the files NAME... (a warning names
#     each of them)
#   no_xattrs DISK: backups with --enable_xattr onto a disk that keeps no
#     extended attributes, and a restore from it
SYNC=$BIN/TovriHarbor_Sync
TREE=$WORK/tree
mkdir -m 0700 "$WORK/home"
export TOVRI_HOME=$WORK/home

# run NAME ARGS...: one run of the engine, its output in $WORK/NAME.out and
# its exit code in $rc.
run() {
  local name=$1
  shift
  rc=0
  timeout 600 "$SYNC" --disable_ipc --disable_temporal_assert_log "$@" >"$WORK/$name.out" 2>&1 || rc=$?
}
# must NAME ARGS...: a run that ends 0 (on the test folder's disk).
must() {
  run "$@"
  [ "$rc" -eq 0 ] || fail "run $1 ended $rc: $(tail -20 "$WORK/$1.out")"
}
# The replacements' temporaries below DIR, one a line.
temporaries() { find "$1" -name '*.krand.*' | sort; }
# The inode of each file below DIR, "PATH INODE" a line: a file written
# again (through its temporary) has a new one.
inodes() { find "$1" -type f -printf '%P %i\n' | sort; }
# warned NAME PATH: a warning line of run NAME names PATH itself (its
# temporary is another name).
warned() { grep -q "^Warning: .*\( \|'\)$2\(: \|'\)" "$WORK/$1.out"; }
# wrote NAME: run NAME wrote data (a file created or modified, or a
# temporary named).
wrote() { grep -q 'Synced: \(creating\|modifying\) regular file\|\.krand\.' "$WORK/$1.out"; }
# same_data WHAT FROM TO: every file and folder of FROM is in TO with the
# same data, and TO holds nothing else.
same_data() { expect "$1: every file holds the source's data under its name" diff -r "$2" "$3"; }

# ---- refused modes and owners
# Version 1 of the tree: small files and one of 2 MiB, one of another
# owner; version 2 changes each file's data (the same size, a later time).
refused_tree() {
  local v=$1
  mkdir -p "$TREE/d"
  echo "one $v" >"$TREE/a"
  head -c $((2 << 20)) /dev/urandom >"$TREE/big"
  echo "below $v" >"$TREE/d/c"
  head -c 300000 /dev/urandom >"$TREE/own"
  chown 1234:1234 "$TREE/own"
  touch -d "@$((1600000000 + v * 100))" "$TREE/a" "$TREE/big" "$TREE/d/c" "$TREE/own"
}
# refused_checks WHAT NAME SLAVE FAILING...: run NAME wrote the changed
# files to SLAVE (the tree's data, or the backup's, which holds the same),
# with a warning that names each file FAILING.
refused_checks() {
  local what=$1 name=$2 slave=$3 f
  shift 3
  expect_eq "$rc" 11 "$what: the run ends with warnings (11): $(tail -2 "$WORK/$name.out")"
  same_data "$what" "$TREE" "$slave"
  for f in "$@"; do
    expect --show "$WORK/$name.out" "$what: a warning names $f" warned "$name" "$slave/$f"
  done
  expect --show "$WORK/$name.out" "$what: no error" ! grep -q '^Error:' "$WORK/$name.out"
  expect_eq "$(temporaries "$slave")" "" "$what: no temporary is left"
}
refused_attributes() {
  local disk=$1
  shift
  local backup=$WORK/backup cache=$WORK/cache
  local listing=(-m "$TREE/" -s "$disk/listing/")
  local manifest=(-m "$TREE/" -s "$disk/manifest/" --manifest_mode input_output --cache_path "$cache")
  local restore=(--restore -m "$backup/" -s "$disk/restore/")
  mkdir -m 0700 "$cache"
  refused_tree 1
  run listing-first "${listing[@]}" --initdir
  run manifest-first "${manifest[@]}" --initdir
  must backup-first -m "$TREE/" -s "$backup/" --initdir
  run restore-first "${restore[@]}" --initdir
  refused_tree 2
  must backup-second -m "$TREE/" -s "$backup/"

  local what args
  for what in listing manifest restore; do
    case $what in
      listing) args=("${listing[@]}") ;;
      manifest) args=("${manifest[@]}") ;;
      restore) args=("${restore[@]}") ;;
    esac
    local slave=$disk/$what
    run "$what-changed" "${args[@]}"
    refused_checks "$what: the changed files" "$what-changed" "$slave" "$@"
    inodes "$slave" >"$WORK/$what.inodes"
    run "$what-rerun" "${args[@]}"
    refused_checks "$what: an unchanged rerun" "$what-rerun" "$slave" "$@"
    expect --show "$WORK/$what-rerun.out" "$what: an unchanged rerun writes no data" ! wrote "$what-rerun"
    expect_eq "$(inodes "$slave")" "$(cat "$WORK/$what.inodes")" "$what: an unchanged rerun leaves each file as it is"
  done
}

# ---- no extended attributes
# The tree with user attributes on files and a folder (one file has none);
# version 2 changes the data of a and big.
xattr_tree() {
  local v=$1
  mkdir -p "$TREE/d"
  echo "one $v" >"$TREE/a"
  head -c $((2 << 20)) /dev/urandom >"$TREE/big"
  touch -d "@$((1600000000 + v * 100))" "$TREE/a" "$TREE/big"
  [ "$v" -eq 1 ] || return 0
  echo plain >"$TREE/b"
  echo below >"$TREE/d/c"
  setfattr -n user.kept -v a "$TREE/a"
  setfattr -n user.kept -v big "$TREE/big"
  setfattr -n user.kept -v c "$TREE/d/c"
  setfattr -n user.kept -v d "$TREE/d"
}
# xattr_checks WHAT NAME SLAVE: run NAME wrote the tree's data to SLAVE and
# named each item whose attributes were not stored.
xattr_checks() {
  local what=$1 name=$2 slave=$3 f
  expect_eq "$rc" 11 "$what: the run ends with warnings (11), not errors: $(tail -2 "$WORK/$name.out")"
  same_data "$what" "$TREE" "$slave"
  expect_eq "$(temporaries "$slave")" "" "$what: no temporary is left"
  for f in a big d/c d; do
    expect --show "$WORK/$name.out" "$what: a warning names $f, whose attributes were not stored" \
      warned "$name" "$slave/$f"
  done
  expect --show "$WORK/$name.out" "$what: no warning names b, which has no attributes" ! warned "$name" "$slave/b"
  expect --show "$WORK/$name.out" "$what: no line says that a folder it made could not be created" \
    ! grep -q 'could not be created' "$WORK/$name.out"
  expect --show "$WORK/$name.out" "$what: no error" ! grep -q '^Error:' "$WORK/$name.out"
}
no_xattrs() {
  local disk=$1 cache=$WORK/cache what
  mkdir -m 0700 "$cache"
  for what in listing manifest; do
    local args=(--enable_xattr -m "$TREE/" -s "$disk/$what/")
    [ "$what" = listing ] || args+=(--manifest_mode input_output --cache_path "$cache")
    xattr_tree 1
    run "$what-first" "${args[@]}" --initdir
    xattr_checks "$what: the first run" "$what-first" "$disk/$what"
    xattr_tree 2
    run "$what-changed" "${args[@]}"
    xattr_checks "$what: the changed files" "$what-changed" "$disk/$what"
    inodes "$disk/$what" >"$WORK/$what.inodes"
    run "$what-rerun" "${args[@]}"
    xattr_checks "$what: an unchanged rerun" "$what-rerun" "$disk/$what"
    expect --show "$WORK/$what-rerun.out" "$what: an unchanged rerun writes no data" ! wrote "$what-rerun"
    expect_eq "$(inodes "$disk/$what")" "$(cat "$WORK/$what.inodes")" \
      "$what: an unchanged rerun leaves each file as it is"
  done
  # the disk as a master: its root and folders read as any other's
  run restore --enable_xattr --restore -m "$disk/manifest/" -s "$WORK/restored/" --initdir
  expect_eq "$rc" 0 "restore: the run ends 0: $(tail -2 "$WORK/restore.out")"
  same_data "restore" "$TREE" "$WORK/restored"
  expect_eq "$(user_xattrs "$WORK/restored")" "" "restore: no attribute is made up"
}
