# Whole sync runs over fixture trees (test-tool sync): a tree with nested and
# empty folders, every kind of symbolic link, a hard-link group, odd names,
# modes and old times arrives identical and a second run changes nothing; a
# master FIFO is not created, a slave one is replaced; a slave object of
# another type is moved aside (and only reported in a
# compare-only run); extra slave items stay or are removed bottom-up; the
# set-up and priming failures end the run with their codes; obsolete slaves
# are moved onto the slave path or refused when several exist.
. "$(dirname "$0")/lib.sh"

use_app_dir
export TOVRI_HOME=$WORK/home
mkdir -p "$TOVRI_HOME"
cd "$WORK"

# sync ARGS...: the run's output in $WORK/out, its exit code in $rc
sync() {
  set +e
  "$TT" sync --disable_ipc "$@" >"$WORK/out" 2>&1
  rc=$?
  set -e
}
has() { grep -qF -- "$1" "$WORK/out" || fail "output lacks [$1]: $(cat "$WORK/out")"; }
# mode and modification time of everything below DIR (links: no mode)
attrs() { (cd "$1" && find . -printf '%p %y %Y\n' -exec stat -c '%a %Y %h' {} \; | sort); }
snapshot() { (cd "$1" && find . -printf '%p %y %m %T@ %C@ %i\n' | sort); }

# ---- a full tree, then a run that finds nothing to do
mkdir -p m/nested/deeper/deepest m/empty m/private
echo one >m/nested/file
echo two >m/nested/deeper/deepest/leaf
printf 'blank' >"m/with blank"
printf 'newline' >"m/new
line"
ln -s file m/nested/relative
ln -s /etc/hostname m/absolute
ln -s no/such/target m/dangling
echo linked >m/h1
ln m/h1 m/nested/h2
ln m/h1 m/private/h3
echo secret >m/private/key
echo tool >m/nested/tool
chmod 0640 m/private/key
chmod 4755 m/nested/tool
chmod 0700 m/private
touch -d 2001-02-03 m/nested/file m/nested/deeper/deepest/leaf m/h1 "m/with blank"
touch -h -d 2002-03-04 m/dangling m/absolute
touch -d 2003-04-05 m/nested/deeper/deepest m/nested/deeper m/empty m/private m/nested m
sync --master m --slave s
expect_eq "$rc" 0 "first run: $(cat out)"
has "** Sync complete: "
diff -r --no-dereference m s || fail "the trees differ"
expect_eq "$(attrs s)" "$(attrs m)" "modes and times of every file and folder"
expect_eq "$(stat -c '%h' s/h1) $(stat -c '%i' s/h1)" "3 $(stat -c '%i' s/nested/h2)" "the group shares an inode"
expect_eq "$(stat -c '%i' s/private/h3)" "$(stat -c '%i' s/h1)" "third member"
expect_eq "$(readlink s/dangling) $(readlink s/absolute)" "no/such/target /etc/hostname" "link targets"
before=$(snapshot s)
sync --master m --slave s
expect_eq "$rc" 0 "second run"
expect_eq "$(snapshot s)" "$before" "the second run changes nothing (ctimes included)"

# ---- FIFOs: not created (the run ends with a warning); one on the slave
# where the master has a file is replaced by the file
mkdir fm fs
mkfifo fm/pipe fs/file
echo data >fm/file
sync --master fm --slave fs
expect_eq "$rc" 11 "a FIFO in the master is a warning: $(cat out)"
[ ! -e fs/pipe ] || fail "a FIFO was created"
expect "the slave FIFO is replaced by the master's file" eval 'test -f fs/file && cmp fm/file fs/file'

# ---- type change: a slave folder where the master has a file
mkdir -p tm ts/a
echo file >tm/a
echo old >ts/a/x
sync --master tm --slave ts
expect_eq "$rc" 0 "type change: $(cat out)"
expect_eq "$(cat ts/a)" "file" "the master's file"
moved=$(cd ts && ls -d a.krand.* 2>/dev/null)
[[ "$moved" =~ ^a\.krand\.[0-9]+\.[0-9a-f]{32}$ ]] || fail "moved-aside name [$moved]"
expect_eq "$(cat "ts/$moved/x")" "old" "the old child kept"
# the same compare-only: reported, nothing touched
rm -rf ts && mkdir -p ts/a && echo old >ts/a/x
before=$(snapshot ts)
sync --master tm --slave ts --diff_only
expect_eq "$rc" 65 "compare-only type change"
grep -qF "a: Existing item not a regular file." "$TOVRI_HOME"/Logs/diff-*.log || fail "diff log line"
expect_eq "$(snapshot ts)" "$before" "compare-only leaves the slave"

# ---- extra slave items: kept, then removed bottom-up; never the root
mkdir -p dm/k ds/k ds/x/y/z
echo 1 >dm/k/f
echo 2 >ds/x/y/z/g
echo 3 >ds/k/extra
ln -s q ds/x/link
sync --master dm --slave ds
expect_eq "$rc" 0 "extra items kept"
[ -e ds/k/extra ] && [ -e ds/x/y/z/g ] || fail "extra items removed without allow_delete"
sync --master dm --slave ds --allow_delete
expect_eq "$rc" 0 "extra items removed: $(cat out)"
expect_eq "$(cd ds && find . | sort | tr '\n' ' ')" ". ./k ./k/f " "only the master's items stay"
rm -rf dm2 && mkdir dm2
sync --master dm2 --slave ds --allow_delete
expect_eq "$rc" 0 "empty master"
[ -d ds ] || fail "the slave root was removed"

# ---- set-up and priming failures
sync --master nowhere --slave s9
expect_eq "$rc" 12 "missing master root"
has "event 250002: nowhere"
echo f >rootfile
sync --master rootfile --slave s
expect_eq "$rc" 12 "file master root against a folder slave root"
has "event 222001: rootfile | file | s | directory"
sync --master m --slave vmdk://host/disk
expect_eq "$rc" 27 "unbuildable slave"
has "event 185901: Getting slave fileops failed"

# ---- obsolete slaves
mkdir -p om old1 old2
echo 1 >om/f
echo kept >old1/keep
sync --master om --slave os --slave_obsolete old1
expect_eq "$rc" 0 "one obsolete slave: $(cat out)"
[ ! -e old1 ] && [ "$(cat os/keep)" = kept ] && [ -f os/f ] || fail "the obsolete slave was not moved"
mkdir -p old1 && echo kept >old1/keep
sync --master om --slave deep/er/os --slave_obsolete old1 --initdir
expect_eq "$rc" 0 "one obsolete slave with initdir: $(cat out)"
[ "$(cat deep/er/os/keep)" = kept ] || fail "initdir: the obsolete slave was not moved"
mkdir -p old1 && echo kept >old1/keep
sync --master om --slave os2 --slave_obsolete old1 --slave_obsolete old2
expect_eq "$rc" 27 "two obsolete slaves"
has "event 185901: obsolete slave at old1 and obsolete slave at old2 exist."
[ -d old1 ] && [ -d old2 ] && [ ! -e os2 ] || fail "nothing may move when several candidates exist"

# ---- one file copied in shares by several threads: the folder's step after
# its children still runs and sets the folder's old time on the slave (the
# master folder's time is set well apart from the run, so the comparison in
# whole seconds cannot hide it)
mkdir -p pm
head -c $((8 * 1048576 + 5)) /dev/urandom >pm/big
touch -d 2004-05-06 pm
for parallel in "" --parallel_intra_file_initial; do
  rm -rf ps && mkdir ps
  # shellcheck disable=SC2086
  sync --master pm --slave ps --buffer_size 1048576 --threads 4 $parallel
  expect_eq "$rc" 0 "shared copy ($parallel): $(cat out)"
  has "** Sync complete: 2 processed, 2 synced, 0 deleted"
  has "event 240: ps | directory"
  cmp -s pm/big ps/big || fail "shared copy ($parallel) differs"
  expect_eq "$(stat -c %Y ps)" "$(stat -c %Y pm)" "folder time after a shared copy ($parallel)"
done
