#!/bin/bash
# What a local run says about itself is true: the notices naming the log
# folder of symbolic links and of unsupported items name the folder that
# holds those logs (with a private folder: its "Logs"; as root without one,
# in a mount namespace of its own: /var/log/TovriHarbor itself), each once per
# run however many items the log lists, and the closing statistics of a copy
# count the bytes it moved and their rates.
. "$(dirname "$0")/lib.sh"

ENGINE=$BIN/TovriHarbor_Sync
cd "$WORK"
mkdir m
echo data >m/f
ln -s f m/link
mkfifo m/pipe
mkdir m/more
for i in 1 2 3; do
  ln -s ../f "m/more/link$i"
  mkfifo "m/more/pipe$i"
done

# folder-notices OUTPUT: the folders the two notices name, one a line
folders() {
  sed -n -e 's/.*Symbolic links are listed in the log folder \(.*\)$/symlink \1/p' \
    -e 's/.*Items that cannot be synced are listed in the log folder \(.*\)$/unsupported \1/p' "$1" | sort -u
}
# check NAME OUTPUT FOLDER: both notices name FOLDER, which holds both logs
check() {
  expect_eq "$(folders "$2")" "$(printf 'symlink %s\nunsupported %s' "$3" "$3")" "$1: the folders named"
  ls "$3"/symlink-*.log >/dev/null 2>&1 || fail "$1: no symbolic-link log in $3: $(ls "$3")"
  ls "$3"/unsupported-*.log >/dev/null 2>&1 || fail "$1: no unsupported-item log in $3: $(ls "$3")"
}

# With a private folder.
export TOVRI_HOME=$WORK/home
mkdir -p "$TOVRI_HOME"
set +e
"$ENGINE" --disable_ipc -m m -s s1 --cache_path cache >out 2>&1
set -e
check "private folder" out "$TOVRI_HOME/Logs"
# four links and four pipes: each log lists them all, the console names each log once
expect_eq "$(grep -c 'Symbolic links are listed in the log folder' out)" 1 "the symbolic-link log named once"
expect_eq "$(grep -c 'Items that cannot be synced are listed in the log folder' out)" 1 \
  "the unsupported-item log named once"
expect_eq "$(cat "$TOVRI_HOME"/Logs/symlink-*.log | grep -c 'Symbolic link ')" 4 "the symbolic-link log lists every link"
expect_eq "$(cat "$TOVRI_HOME"/Logs/unsupported-*.log | grep -c 'Skipped ')" 4 \
  "the unsupported-item log lists every pipe"

# As root without one: the system's log folder, seen in a namespace whose
# /var/log, /var/cache and private folder are empty file systems of its own.
if [ "$(id -u)" = 0 ] && [ -d /etc/TovriHarbor ] && unshare --mount true 2>/dev/null; then
  unset TOVRI_HOME
  set +e
  unshare --mount --propagation private bash -c '
    mount -t tmpfs none /var/log && mount -t tmpfs none /var/cache && mount -t tmpfs none /etc/TovriHarbor || exit 90
    "$1" --disable_ipc -m m -s s2 --cache_path cache >out2 2>&1
    ls /var/log/TovriHarbor >logs2' _ "$ENGINE"
  rc=$?
  set -e
  [ "$rc" != 90 ] || fail "the namespace's file systems could not be mounted"
  expect_eq "$(folders out2)" "$(printf 'symlink %s\nunsupported %s' /var/log/TovriHarbor /var/log/TovriHarbor)" \
    "system log folder: the folders named"
  grep -q '^symlink-' logs2 && grep -q '^unsupported-' logs2 || fail "system log folder holds: $(cat logs2)"
  export TOVRI_HOME=$WORK/home
else
  echo "system log folder: not checked (needs root, /etc/TovriHarbor and mount namespaces)"
fi

# The statistics of a local copy: 4 MiB moved, at rates above zero.
mkdir big
for i in 1 2 3 4; do head -c 1048576 /dev/urandom >"big/f$i"; done
"$ENGINE" --disable_ipc -m big -s s3 --cache_path cache --stats >out 2>&1 || fail "copy: $(tail -5 out)"
# The last report's sections, as "Section/Name: value" lines.
last=$(awk '/^Time:$/ { block = "" } /^[A-Z][a-z]*:$/ { section = $1; next } /^  / { sub(/^  /, ""); block = block section "/" $0 "\n" } END { printf "%s", block }' out)
expect_eq "$(grep '^Transferred:/Bytes: ' <<<"$last")" "Transferred:/Bytes: 4.00 MBytes" "bytes transferred"
grep -q '^Rates:/Read rate: [1-9]' <<<"$last" || fail "read rate: $(grep '^Rates:' <<<"$last")"
grep -q '^Rates:/Write rate: [1-9]' <<<"$last" || fail "write rate: $(grep '^Rates:' <<<"$last")"
echo "engine report truths: ok"
