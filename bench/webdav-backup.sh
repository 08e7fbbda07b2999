#!/usr/bin/env bash
# Backup of the sample tree (bench/mktree.py: 20,000 files, 430 MB) with
# TovriHarbor_Sync to a stock Apache with mod_dav on loopback
# (scripts/dav-apache), against raw curl PUTs of the same files, 10 at a
# time, to the same server in the same run; then an unchanged rerun.  Both
# runs use --manifest_mode input_output; Apache keeps no hard links, so the
# pair goes as two files (--no_hardlink_support).  The engine's home (logs)
# and cache are in the run's temporary folder, also as root, and it reports
# to no daemon (--disable_ipc).
#
#   bench/webdav-backup.sh [--files N] [--bytes B]
# Prints the three times and ours/curl for the initial backup (the goal is
# at most 1.5; the unchanged rerun's goal is 2 s).  Figures only.
set -euo pipefail
cd "$(dirname "$0")/.."
FILES=20000 BYTES=430000000
while [ $# -gt 1 ]; do
  case $1 in
    --files) FILES=$2 ;;
    --bytes) BYTES=$2 ;;
    *) echo "usage: bench/webdav-backup.sh [--files N] [--bytes B]" >&2; exit 2 ;;
  esac
  shift 2
done
SYNC=$PWD/build/bin/TovriHarbor_Sync
export KAPPDIR=$PWD/build/bin
WORK=$(mktemp -d)
chmod 0711 "$WORK"
trap 'scripts/dav-apache stop "$WORK/apache" >/dev/null 2>&1 || true; rm -rf "$WORK"' EXIT
export TOVRI_HOME=$WORK/home

TREE=build/bench-tree-$FILES-$BYTES
[ -d "$TREE" ] || python3 bench/mktree.py "$TREE" --files "$FILES" --bytes "$BYTES"
URL=$(scripts/dav-apache start "$WORK/apache")

# The engine must copy a tree; say so plainly when it does not yet.
mkdir -p "$WORK/probe/src" "$WORK/probe/dst"
echo p >"$WORK/probe/src/p"
timeout 60 "$SYNC" --disable_ipc -m "$WORK/probe/src/" -s "$WORK/probe/dst/" --cache_path "$WORK/probe/cache" \
  >/dev/null 2>&1 || true
if ! cmp -s "$WORK/probe/src/p" "$WORK/probe/dst/p"; then
  echo "webdav-backup: the engine does not copy a tree yet; no figures"
  exit 0
fi

seconds() { local s=$(date +%s.%N); "$@" >"$WORK/last.out" 2>&1 || { tail "$WORK/last.out" >&2; exit 1; }; echo "$(date +%s.%N) - $s" | bc; }
backup() {
  "$SYNC" --disable_ipc -m "$PWD/$TREE/" -s "${URL}dst/" --cache_path "$WORK/cache" --no_hardlink_support \
    --manifest_mode input_output
}
ours=$(seconds backup)
raw() {
  (cd "$TREE" && find . -mindepth 1 -type d | sort | sed 's|^\./||' |
    while read -r d; do curl -sS -o /dev/null -X MKCOL "${URL}raw/$d/"; done
   find . -type f | sed 's|^\./||' | xargs -P 10 -I{} curl -sS -o /dev/null -T {} "${URL}raw/{}")
}
curl -sS -o /dev/null -X MKCOL "${URL}raw/"
curl=$(seconds raw)
again=$(seconds backup)
printf '%-28s %10s\n' "initial backup (s)" "$ours" "raw curl PUTs, 10 at a time" "$curl" "unchanged rerun (s)" "$again"
printf '%-28s %10.2f\n' "ours/curl" "$(echo "$ours / $curl" | bc -l)"
