# Whole sync runs with a manifest (test-tool sync --manifest_mode
# input_output): the first run writes a current manifest that an independent
# reader (tests/tools/manifest_check.py) accepts, records in path order; a
# second run lists no slave folder; runs cut short by max_sync_files or
# kill -9 are resumed by every resume kind; a rotation a crash left half done
# is finished; a damaged manifest and a manifest without a folder's own
# record fall back to the slave; a full disk gives up the output and keeps
# the current manifest.
. "$(dirname "$0")/lib.sh"

use_app_dir
export TOVRI_HOME=$WORK/home
mkdir -p "$TOVRI_HOME"
cd "$WORK"
CHECK=$SRC/tests/tools/manifest_check.py

# sync MASTER SLAVE CACHE ARGS...: output in $WORK/out, exit code in $rc
sync() {
  local master=$1 slave=$2 cache=$3
  shift 3
  set +e
  "$TT" sync --disable_ipc --master "$master" --slave "$slave" --manifest_mode input_output --cache_path "$cache" \
    "$@" >"$WORK/out" 2>&1
  rc=$?
  set -e
}
has() { grep -qF -- "$1" "$WORK/out" || fail "output lacks [$1]: $(cat "$WORK/out")"; }
header() { python3 "$CHECK" "$1" --header | sed -n "s/^$2=//p"; }
check_tree() { python3 "$CHECK" "$1" --tree "$2" || fail "manifest $1 does not match $2"; }
# the folders a run lists, by strace: "m" and "s" lines for below $1 and $2
listed() {
  grep -o '<[^>]*>' "$WORK/trace" | tr -d '<>' | sort -u | while read -r p; do
    case $p in "$WORK/$1"|"$WORK/$1"/*) echo "master $p" ;; "$WORK/$2"|"$WORK/$2"/*) echo "slave $p" ;; esac
  done
}
traced_sync() {
  local master=$1 slave=$2 cache=$3
  shift 3
  set +e
  strace -f -y -e trace=getdents64 -o "$WORK/trace" "$TT" sync --disable_ipc --master "$master" --slave "$slave" \
    --manifest_mode input_output --cache_path "$cache" "$@" >"$WORK/out" 2>&1
  rc=$?
  set -e
}

# ---- first run: the current manifest, its modes, header and record order
mkdir -p m/d
echo a >m/d/a
echo b >m/d/b
echo e >m/e
sync m s cm
expect_eq "$rc" 0 "first run: $(cat out)"
cur=cm/manifest/m_current.txt
[ -f "$cur" ] || fail "no current manifest: $(ls -lR cm)"
[ ! -e cm/manifest/m_new.txt ] || fail "a temporary output was left"
expect_eq "$(stat -c %a "$cur") $(stat -c %a cm/manifest) $(stat -c %a cm)" "600 700 700" "manifest file and folder modes"
expect_eq "$(header "$cur" header_generation) $(header "$cur" header_consecutive_success_count)" "1 1" "first header"
expect_eq "$(header "$cur" header_software_version)" "6.0.1610" "software version"
check_tree "$cur" s
expect_eq "$(python3 "$CHECK" "$cur" --keys | tr '\n' ' ')" "d/a d/b d e  " "records in manifest path order"

# ---- a hard-link pair on an unchanged rerun: nothing relinked, no stray name left
mkdir -p hm
echo shared >hm/one
ln hm/one hm/two
sync hm hs hc
expect_eq "$rc" 0 "hard links, first run: $(cat out)"
sync hm hs hc
expect_eq "$rc" 0 "hard links, rerun: $(cat out)"
has "0 synced"
expect_eq "$(ls -A hs | tr '\n' ' ')" "one two " "slave names after the rerun"
expect_eq "$(stat -c %i hs/one)" "$(stat -c %i hs/two)" "the two names share one inode"

# ---- records of many items in nested folders, written by ten workers and by
# one: path order, every slave object, and the same records either way; names
# and a link target that the records escape ('&', ',', '=') read back as they are
for d in 1 2 3; do
  mkdir -p wm/d$d/sub
  for j in $(seq 1 40); do echo "$d $j" >wm/d$d/f$j; done
  for j in $(seq 1 30); do echo "$d sub $j" >wm/d$d/sub/g$j; done
done
mkdir -p "wm/a&b,c=d"
echo odd >"wm/a&b,c=d/e&f=g,h"
ln -s "../t&u,v=w" "wm/d1/l&k"
records() { sed '1d;$d' wc/manifest/wm_current.txt; }
sync wm ws wc --threads 10
expect_eq "$rc" 0 "many records, first run: $(cat out)"
check_tree wc/manifest/wm_current.txt ws
for threads in 10 1; do
  sync wm ws wc --threads $threads
  expect_eq "$rc" 0 "many records, rerun with $threads threads: $(cat out)"
  check_tree wc/manifest/wm_current.txt ws
  records >"records$threads"
done
cmp records10 records1 || fail "ten workers and one wrote different records"

# ---- unchanged and changed reruns list only the master
if strace -f -o /dev/null true 2>/dev/null; then
  traced_sync m s cm
  expect_eq "$rc" 0 "second run: $(cat out)"
  has "0 synced"
  expect_eq "$(header "$cur" header_generation)" 2 "second generation"
  listed m s >lists
  grep -q "^master " lists || fail "no master listing seen: $(cat trace | head)"
  ! grep -q "^slave " lists || fail "the slave was listed: $(cat lists)"
  sleep 1
  echo changed >m/d/a
  echo new >m/d/c
  mkdir m/n
  echo deep >m/n/x
  traced_sync m s cm
  expect_eq "$rc" 0 "changed run: $(cat out)"
  listed m s >lists
  ! grep -q "^slave " lists || fail "the slave was listed after changes: $(cat lists)"
  diff -r --no-dereference m s || fail "the trees differ after changes: $(cat out)"
  check_tree "$cur" s
else
  echo "strace cannot trace here: listing checks skipped"
fi

# ---- interrupted runs, resumed by each kind
mkdir -p big
for i in $(seq 1 12); do
  mkdir -p big/d$i
  for j in $(seq 1 25); do echo "$i $j" >big/d$i/f$j; done
done
ln -s d1/f1 big/link
for kind in none last_known merge seek; do
  for cut in files kill; do
    rm -rf bs bc
    sync big bs bc
    expect_eq "$rc" 0 "base run ($kind $cut): $(cat out)"
    sleep 1
    for i in 2 5 9; do for j in $(seq 1 25); do echo "$kind $cut $i $j" >big/d$i/f$j; done; done
    echo "$kind" >big/d11/added-$kind-$cut
    if [ "$cut" = files ]; then
      sync big bs bc --max_sync_files 10
    else
      set +e
      "$TT" sync --disable_ipc --master big --slave bs --manifest_mode input_output --cache_path bc >/dev/null 2>&1 &
      pid=$!
      sleep "0.0$((RANDOM % 10))"
      kill -9 "$pid" 2>/dev/null
      wait "$pid"
      set -e
    fi
    cp bc/manifest/big_current.txt old_current 2>/dev/null || rm -f old_current
    resumes=$( [ -f old_current ] && header old_current header_resume_count || echo none)
    # A run killed before its new manifest had a whole header line leaves
    # nothing to resume from (the kill may come that early on a busy machine).
    had_new=no
    if [ -f bc/manifest/big_new.txt ] &&
      [ -n "$(header bc/manifest/big_new.txt header_generation 2>/dev/null || true)" ]; then
      had_new=yes
    fi
    sync big bs bc --manifest_resume "$kind"
    expect_eq "$rc" 0 "resumed run ($kind $cut): $(cat out)"
    diff -r --no-dereference big bs || fail "the trees differ after resume $kind ($cut)"
    check_tree bc/manifest/big_current.txt bs
    [ ! -e bc/manifest/big_new.txt ] && [ ! -e bc/manifest/big_merge.txt ] || fail "files left: $(ls bc/manifest)"
    if [ "$kind" = merge ] && [ "$had_new" = yes ] && [ -f old_current ]; then
      cmp old_current bc/manifest/big_previous.txt || fail "previous is not the old current"
      expect_eq "$(header bc/manifest/big_current.txt header_resume_count)" "$((${resumes:-0} + 1))" "resume count"
    fi
  done
done

# ---- the files a crash leaves between "current -> previous" and "merge -> current"
rm -rf bs bc
sync big bs bc
sleep 1
for j in $(seq 1 25); do echo "rotation $j" >big/d4/f$j; done
sync big bs bc --max_sync_files 5
[ -f bc/manifest/big_new.txt ] || fail "the cut run left no temporary output"
generation=$(header bc/manifest/big_current.txt header_generation)
mv bc/manifest/big_current.txt bc/manifest/big_previous.txt
cp bc/manifest/big_previous.txt bc/manifest/big_merge.txt
sync big bs bc --manifest_resume merge
expect_eq "$rc" 0 "run after the half rotation: $(cat out)"
expect_eq "$(header bc/manifest/big_current.txt header_generation)" "$((generation + 1))" "built on the merge"
diff -r --no-dereference big bs || fail "the trees differ after the half rotation"
check_tree bc/manifest/big_current.txt bs
[ ! -e bc/manifest/big_new.txt ] && [ ! -e bc/manifest/big_merge.txt ] || fail "files left: $(ls bc/manifest)"

# ---- one flipped byte: the damage is seen, the slave examined, a fresh manifest written
for where in 3 40; do
  line=$(sed -n "${where}p" bc/manifest/big_current.txt)
  python3 - bc/manifest/big_current.txt "$where" <<'EOF'
import sys
path, n = sys.argv[1], int(sys.argv[2])
lines = open(path, "rb").read().split(b"\n")
l = bytearray(lines[n - 1])
l[len(l) // 3] ^= 0x01
lines[n - 1] = bytes(l)
open(path, "wb").write(b"\n".join(lines))
EOF
  ! python3 "$CHECK" bc/manifest/big_current.txt 2>/dev/null || fail "the flip was not a fault"
  sync big bs bc
  has "** Sync complete"
  grep -q "^event 148" out || fail "no reading warning for line $where ($line): $(cat out)"
  check_tree bc/manifest/big_current.txt bs
done

# ---- a manifest without a folder's own record
rm -rf bs bc
sync big bs bc
python3 - bc/manifest/big_current.txt "$CHECK" <<'EOF'
import importlib.util, sys, zlib
spec = importlib.util.spec_from_file_location("check", sys.argv[2])
check = importlib.util.module_from_spec(spec)
spec.loader.exec_module(check)
path = sys.argv[1]
lines = [l for l in open(path, "rb").read().decode("latin-1").split("\n") if l and not l.startswith("=d7,")]
out, digest_input = [], ""
for l in lines:
    fields = l.split(",")
    body = ",".join(f for f in fields if not f.startswith("_internal_record_crc="))
    if l.startswith("=trailer,"):
        body = ",".join("_internal_file_sha1_hash=" + "0" * 40 if f.startswith("_internal_file_sha1_hash=") else f
                        for f in body.split(","))
        digest_input += body + ",_internal_record_crc=00000000"
        body = body.replace("0" * 40, check.file_digest(digest_input.encode("latin-1")))
    else:
        digest_input += body + ",_internal_record_crc=00000000"
    out.append(body + ",_internal_record_crc=%08x" % zlib.crc32((body + ",_internal_record_crc=00000000").encode("latin-1")))
open(path, "w").write("\n".join(out) + "\n")
EOF
python3 "$CHECK" bc/manifest/big_current.txt || fail "the rewritten manifest is not well formed"
# this run fetches the folder's children one by one; the next one lists it
sync big bs bc
has "missing_directory 1"
if strace -f -o /dev/null true 2>/dev/null; then
  traced_sync big bs bc
  has "missing_directory 0"
  listed big bs >lists
  grep -qx "slave $WORK/bs/d7" lists || fail "the folder without its record was not listed: $(cat lists)"
  ! grep -v "bs/d7$" lists | grep "^slave " >/dev/null || fail "other slave folders were listed: $(cat lists)"
fi
diff -r --no-dereference big bs || fail "the trees differ after the missing folder record"
check_tree bc/manifest/big_current.txt bs

# ---- the manifest on a full file system: one warning, exit 11, current kept
mkdir -p tmpfs
if mount -t tmpfs -o size=1m tmpfs tmpfs 2>/dev/null; then
  trap 'umount -l "$WORK/tmpfs" 2>/dev/null || true; rm -rf "$WORK"' EXIT
  rm -rf bs
  sync big bs tmpfs/cache
  expect_eq "$rc" 0 "run onto the small file system: $(cat out)"
  cp tmpfs/cache/manifest/big_current.txt kept
  head -c 4096 /dev/zero >tmpfs/gap
  dd if=/dev/zero of=tmpfs/fill bs=4k 2>/dev/null || true
  rm tmpfs/gap
  sleep 1
  for j in $(seq 1 25); do echo "full $j" >big/d6/f$j; done
  sync big bs tmpfs/cache
  expect_eq "$rc" 11 "run with a full manifest folder: $(cat out)"
  expect_eq "$(grep -c '^event 136' out)" 1 "one write warning"
  cmp kept tmpfs/cache/manifest/big_current.txt || fail "the current manifest changed"
  diff -r --no-dereference big bs || fail "the trees differ after the full-disk run"
  umount tmpfs 2>/dev/null || umount -l tmpfs
else
  echo "tmpfs: skipped (cannot mount here)"
fi
