#!/bin/bash
# What the README's first command and the programs' answers write outside a
# home, as root without TOVRI_HOME, over overlays of /etc and /var in a
# mount namespace of the test's own (the programs' machine folders hidden
# first, so that a folder made shows even where the machine has one):
# scripts/run's version lines (its packages, build and jobs stood in for)
# write nothing there; the daemon's -V and the client's --help nothing
# either; the engine's --version makes its private folder, empty (it reads
# its group "Debug" there before its options), and its --help that folder
# and its five daily logs, which say that it ends.
. "$(dirname "$0")/lib.sh"
[ "$(id -u)" = 0 ] || skip "the machine's folders are those of root"
command -v unshare >/dev/null || skip "no unshare"
mkdir "$WORK/probe"
unshare --mount --propagation private sh -c '
    mount -t tmpfs tmpfs "$1" && mkdir "$1/l" "$1/u" "$1/w" "$1/m" &&
      mount -t overlay overlay -o "lowerdir=$1/l,upperdir=$1/u,workdir=$1/w" "$1/m"' sh "$WORK/probe" 2>/dev/null ||
  skip "this machine allows no mount namespace with overlays"
unset TOVRI_HOME

# A tree whose scripts/run is the real one and whose other scripts stand in:
# no packages, no build, jobs that only say they ran; build/bin is this
# build's.
TREE=$WORK/tree
mkdir -p "$TREE/scripts" "$TREE/build"
cp "$SRC/scripts/run" "$TREE/scripts/run"
for s in install-deps build job-local job-enrolled job-webdav; do
  printf '#!/bin/sh\necho "%s stood in for"\n' "$s" >"$TREE/scripts/$s"
  chmod +x "$TREE/scripts/$s"
done
ln -s "$BIN" "$TREE/build/bin"

# The namespace's side: COMMAND... run over the overlays; what it wrote in
# /etc and /var ("d PATH", "f PATH"; "removed PATH") goes to standard output,
# COMMAND's output to $WORK/cmd.out, its status to $WORK/cmd.status.
cat >"$WORK/inner.sh" <<'EOF'
set -u
layers=$1 work=$2
shift 2
mount -t tmpfs confined "$layers" || exit 90
for d in etc var; do
  mkdir "$layers/$d.upper" "$layers/$d.work" || exit 90
  mount -t overlay "confined_$d" -o "lowerdir=/$d,upperdir=$layers/$d.upper,workdir=$layers/$d.work" "/$d" || exit 90
done
rm -rf /etc/TovriHarbor* /var/log/TovriHarbor* /var/cache/TovriHarbor* /etc/tovrimessage /var/log/tovrimessage
# A folder made in /var/log brings /var/log itself into the upper layer (a
# copy-up), which the removal above did only where the machine had such a
# folder to hide: the parents are brought up before the first listing, so
# that what a program writes is the same on every machine.
for d in /var/log /var/cache; do
  [ ! -d "$d" ] || { mkdir "$d/.copy-up.$$" && rmdir "$d/.copy-up.$$"; } || exit 90
done
written() {
  local d
  for d in etc var; do
    (cd "$layers/$d.upper" && find . -mindepth 1 -printf "%y /$d/%P\n")
  done | sort
}
written >"$layers/before"
status=0
"$@" >"$work/cmd.out" 2>&1 </dev/null || status=$?
echo "$status" >"$work/cmd.status"
written | comm -13 "$layers/before" - | sed 's/^c \(.*\)/removed \1/'
EOF
mkdir "$WORK/layers"
# over_overlays COMMAND...: prints what COMMAND wrote there
over_overlays() {
  local status=0
  unshare --mount --propagation private bash "$WORK/inner.sh" "$WORK/layers" "$WORK" "$@" >"$WORK/written" ||
    status=$?
  [ "$status" -ne 90 ] || fail "the overlays could not be mounted"
  cat "$WORK/written"
}

today=$(date +%Y-%m-%d)
(cd "$TREE" && over_overlays scripts/run) >"$WORK/run.written"
expect --show "$WORK/cmd.out" "scripts/run's status" test "$(cat "$WORK/cmd.status")" = 0
expect_eq "$(cat "$WORK/run.written")" "" "what scripts/run wrote in /etc and /var"
expect --show "$WORK/cmd.out" "the engine's version line" grep -q "^TovriHarbor_Sync --version (version): Version: " \
  "$WORK/cmd.out"
expect --show "$WORK/cmd.out" "the verdict" grep -qx "main job: all passed (logs in build/run/)" "$WORK/cmd.out"

# PROGRAM OPTION | status | what it writes (one "|"-joined line)
logs="f /var/log/TovriHarbor/diff-$today.log|f /var/log/TovriHarbor/rawsync-$today.log"
logs="$logs|f /var/log/TovriHarbor/symlink-$today.log|f /var/log/TovriHarbor/sync-$today.log"
logs="$logs|f /var/log/TovriHarbor/unsupported-$today.log"
while IFS='|' read -r call want_status want; do
  read -r program option <<<"$call"
  written=$(cd "$WORK" && over_overlays "$BIN/$program" "$option" | paste -sd '|')
  expect_eq "$(cat "$WORK/cmd.status")" "$want_status" "$call: status"
  expect_eq "$written" "$want" "$call: what it wrote in /etc and /var"
done <<EOF
TovriHarbor -V|1|
tovrimessage --help|0|
TovriHarbor_Sync --version|0|d /etc/TovriHarbor_Sync
TovriHarbor_Sync --help|0|d /etc/TovriHarbor_Sync|d /var/log/TovriHarbor|$logs
EOF
