#!/bin/bash
# A manifest run (the options of a local job, scripts/job-local) trusts a
# name's size and time only while the name's master file is the one its
# record names.  Files of one name, all of one size and time, in etc/:
#   a name renamed over another (mv b.conf a.conf): the run exits 0, a.conf
#   holds b.conf's data and b.conf is gone from the backup;
#   two names swapped (mv x1 t; mv x2 x1; mv t x2): each holds its master's
#   data;
# in a local backup and on a stock WebDAV server, and with --ignore_hashes
# (the run then copies such a name); an unchanged rerun syncs nothing.  A tree whose files all have new inodes (copied back in place, as
# a restore or a move to another disk leaves it) is read once: that run
# syncs nothing and reads each file, and the rerun after it reads none
# (told by the files' access times).
. "$(dirname "$0")/lib.sh"
command -v curl >/dev/null || skip "no curl"
SYNC=$BIN/TovriHarbor_Sync
export KAPPDIR=$BIN
export TOVRI_HOME=$WORK/home
mkdir -p "$TOVRI_HOME"
cd "$WORK"

# plant TREE: four files of 16 bytes and one time
plant() {
  mkdir -p "$1/etc"
  printf 'AAAA-old-config\n' >"$1/etc/a.conf"
  printf 'BBBB-new-config\n' >"$1/etc/b.conf"
  printf 'XXXX-one-config\n' >"$1/etc/x1"
  printf 'YYYY-two-config\n' >"$1/etc/x2"
  touch -d 2020-01-01 "$1"/etc/*
  touch -d 2020-01-01 "$1/etc"
}
# sync NAME TREE SLAVE ARGS...: one run of the local job's options, its
# output in $WORK/NAME.out, its exit code in $WORK/NAME.rc
sync() {
  local name=$1 tree=$2 slave=$3 rc=0
  shift 3
  timeout 600 "$SYNC" --disable_ipc --manifest_mode input_output --allow_delete --check_time --subfile_mode none \
    --initdir --disable_temporal_assert_log --cache_path "$WORK/$tree-cache" -m "$WORK/$tree/" -s "$slave" "$@" \
    >"$WORK/$name.out" 2>&1 || rc=$?
  echo "$rc" >"$WORK/$name.rc"
}
summary() { grep -o 'Sync complete: .*' "$WORK/$1.out" | sed 's/ *$//'; }
# backed ROAD TREE NAME: the backup's file NAME on standard output
backed() {
  case $1 in
    local) cat "$WORK/$2-backup/$3" ;;
    dav) curl -sSf "${DAV_URL}$2/$3" ;;
  esac
}
# gone ROAD TREE NAME: whether the backup lacks NAME
gone() {
  case $1 in
    local) [ ! -e "$WORK/$2-backup/$3" ] ;;
    dav) [ "$(curl -s -o /dev/null -w '%{http_code}' "${DAV_URL}$2/$3")" = 404 ] ;;
  esac
}

# roads ROAD...: every case of the table (its name, the run's further
# words, the change in etc/, the names then there, the names gone) to each
# backup
roads() {
  local road name words change names left tree slave f
  for road in "$@"; do
    while IFS='|' read -r name words change names left; do
      [ -n "$name" ] || continue
      tree=$road-${name//[ ,]/-}
      case $road in
        local) slave=$WORK/$tree-backup/ ;;
        dav) slave=${DAV_URL}$tree/ ;;
      esac
      what="$road, $name"
      plant "$tree"
      # shellcheck disable=SC2086
      sync "$tree-first" "$tree" "$slave" $words
      expect_eq "$(cat "$WORK/$tree-first.rc")" 0 "$what: the first run exits 0"
      (cd "$tree/etc" && eval "$change")
      # shellcheck disable=SC2086
      sync "$tree-second" "$tree" "$slave" $words
      expect --show "$WORK/$tree-second.out" "$what: the run exits 0" test "$(cat "$WORK/$tree-second.rc")" = 0
      for f in $names; do
        expect --show "$WORK/$tree-second.out" "$what: $f holds its master's data" \
          cmp -s "$tree/etc/$f" <(backed "$road" "$tree" "etc/$f")
      done
      for f in $left; do
        expect "$what: $f is gone from the backup" gone "$road" "$tree" "etc/$f"
      done
      # shellcheck disable=SC2086
      sync "$tree-rerun" "$tree" "$slave" $words
      expect --show "$WORK/$tree-rerun.out" "$what: an unchanged rerun syncs nothing" \
        grep -q 'Sync complete: [0-9]* processed, 0 synced, 0 deleted' "$WORK/$tree-rerun.out"
    done <<'TABLE'
renamed over another||mv b.conf a.conf|a.conf x1 x2|b.conf
swapped||mv x1 t; mv x2 x1; mv t x2|a.conf b.conf x1 x2|
renamed over another, no hashes|--ignore_hashes|mv b.conf a.conf|a.conf x1 x2|b.conf
swapped, no hashes|--ignore_hashes|mv x1 t; mv x2 x1; mv t x2|a.conf b.conf x1 x2|
TABLE
  done
}
roads local

# A tree of new inodes, read once.  The access time of a file read is
# brought to the time of the read (its old one is before its modification
# time): a file system that keeps no access times cannot tell.
printf probe >probe
touch -d 2020-01-01 probe
cat probe >/dev/null
if [ "$(stat -c %X probe)" = "$(stat -c %Y probe)" ]; then
  echo "# no access times kept here: the reads of a tree of new inodes are not checked"
else
  # read_files: the files of the tree read since their access times were
  # set back
  read_files() { find restored/etc -type f -newerat 2020-01-02 -printf '%P\n' | sort; }
  plant restored
  sync restored-first restored "$WORK/restored-backup/"
  expect_eq "$(cat "$WORK/restored-first.rc")" 0 "new inodes: the first run exits 0"
  touch -a -d 2020-01-01 restored/etc/*
  cp -a restored restored.new
  rm -r restored
  mv restored.new restored
  sync restored-second restored "$WORK/restored-backup/"
  expect_eq "$(cat "$WORK/restored-second.rc")" 0 "new inodes: the run exits 0"
  expect_eq "$(summary restored-second)" "Sync complete: 6 processed, 0 synced, 0 deleted" \
    "new inodes: the run syncs nothing"
  expect_eq "$(read_files)" "$(printf '%s\n' a.conf b.conf x1 x2)" "new inodes: the run reads each file"
  touch -a -d 2020-01-01 restored/etc/*
  sync restored-rerun restored "$WORK/restored-backup/"
  expect_eq "$(summary restored-rerun)" "Sync complete: 6 processed, 0 synced, 0 deleted" \
    "new inodes: the rerun syncs nothing"
  expect_eq "$(read_files)" "" "new inodes: the rerun reads no file"
fi

start_dav_apache
roads dav
echo "sync manifest renames: ok"
