#!/bin/bash
# A restore from a stock Apache mod_dav whose entries carry no attribute
# properties (stored with curl): new folders and files get the modes any new
# ones get under the umask (022 and 027), keep the time they were made, and
# the restore's own root keeps its mode; a rerun changes no folder's
# attributes.  Attributes the server does state still arrive, the root's
# mode included.
. "$(dirname "$0")/lib.sh"
command -v curl >/dev/null || skip "no curl"
SYNC=$BIN/TovriHarbor_Sync
export KAPPDIR=$BIN
export TOVRI_HOME=$WORK/home
mkdir -p "$TOVRI_HOME"
start_dav_apache

put() { curl -sS -o /dev/null -w '%{http_code}' -T "$WORK/data" "${DAV_URL}$1"; }
mkcol() { curl -sS -o /dev/null -w '%{http_code}' -X MKCOL "${DAV_URL}$1"; }
echo data >"$WORK/data"
expect_eq "$(mkcol bare/) $(mkcol bare/sub/) $(mkcol bare/sub/deeper/) $(put bare/a.txt) $(put bare/sub/deeper/b.txt)" \
  "201 201 201 201 201" "a tree stored without properties"

# restore NAME MASTER DIR: one run into DIR; its output in $WORK/out.NAME
restore() {
  set +e
  timeout 300 "$SYNC" --disable_ipc --master "$2" --slave "$3/" >"$WORK/out.$1" 2>&1 </dev/null
  rc=$?
  set -e
  expect --show "$WORK/out.$1" "$1: the run succeeds" test "$rc" -eq 0
}
modes() { (cd "$1" && find . -printf '%p %m\n' | sort | tr '\n' ' '); }

start=$(date +%s)
for mask in 022 027; do
  dir=$WORK/restore-$mask
  mkdir "$dir"
  chmod 0750 "$dir"
  (umask "$mask" && restore "umask $mask" "${DAV_URL}bare/" "$dir")
  if [ "$mask" = 022 ]; then d=755 f=644; else d=750 f=640; fi
  expect_eq "$(modes "$dir")" ". 750 ./a.txt $f ./sub $d ./sub/deeper $d ./sub/deeper/b.txt $f " \
    "umask $mask: modes of a new tree, the root's kept"
  old=$(cd "$dir" && find . -mindepth 1 ! -newermt "@$((start - 1))" | sort | tr '\n' ' ')
  expect_eq "$old" "" "umask $mask: every item keeps the time it was made (none older than the run)"
  expect_eq "$(cat "$dir/sub/deeper/b.txt")" "data" "umask $mask: the data"
done
(umask 022 && restore rerun "${DAV_URL}bare/" "$WORK/restore-022")
expect --show "$WORK/out.rerun" "a rerun changes no folder's attributes" \
  ! grep -q "Synced metadata of directory" "$WORK/out.rerun"
expect_eq "$(modes "$WORK/restore-022")" ". 750 ./a.txt 644 ./sub 755 ./sub/deeper 755 ./sub/deeper/b.txt 644 " \
  "the rerun keeps the modes"

# Stated attributes arrive, the root's mode included.
mkdir -p "$WORK/tree/sub"
echo kept >"$WORK/tree/sub/f"
chmod 0640 "$WORK/tree/sub/f"
chmod 0700 "$WORK/tree/sub" "$WORK/tree"
touch -d @1500000000 "$WORK/tree/sub/f" "$WORK/tree/sub"
restore backup "$WORK/tree/" "${DAV_URL}stated"
mkdir "$WORK/back"
chmod 0751 "$WORK/back"
restore stated "${DAV_URL}stated/" "$WORK/back"
expect_eq "$(modes "$WORK/back")" ". 700 ./sub 700 ./sub/f 640 " "stated modes arrive, the root's too"
expect_eq "$(stat -c '%Y' "$WORK/back/sub" "$WORK/back/sub/f" | tr '\n' ' ')" "1500000000 1500000000 " \
  "stated times arrive"
echo ok
