#!/bin/bash
# The suite where /etc and /var are overlays already, on which the kernel
# stacks no more ("maximum fs stacking depth exceeded"), as in a container
# whose root is on overlayfs: made here in a mount namespace of the test's
# own, overlays stacked over both until the kernel refuses one more.
# There scripts/check-confined says in one line that it does not check the
# machine's folders and why, and runs the command as it is: its status and
# output kept, no complaint of mount's among them, its TMPDIR still checked.
# The tests that mount overlays of their own over /etc and /var, and the
# test of check-confined, pass or skip there; none fails.
. "$(dirname "$0")/lib.sh"
[ "$(id -u)" = 0 ] || skip "overlays are mounted as root"
command -v unshare >/dev/null || skip "no unshare"
unshare --mount --propagation private true 2>/dev/null || skip "no mount namespaces here"
export TMPDIR=$WORK/tmp
mkdir -p "$TMPDIR"
chmod 0711 "$WORK"  # the users the tests act as reach their folders through it

# The namespace's side: the stacked overlays (their layers on a tmpfs of
# the namespace), then each case, its status in NAME.status and its output
# in NAME.out. Exit 77 where the kernel stacks overlays deeper than tried.
cat >"$WORK/stacked.sh" <<'EOF'
set -u
work=$1
layers=$work/.layers
mkdir "$layers" && mount -t tmpfs stacked "$layers" || exit 90
for d in etc var; do
  refused=
  for n in 1 2 3 4 5; do
    mkdir "$layers/$d$n.upper" "$layers/$d$n.work" || exit 90
    mount -t overlay "stacked_$d$n" -o "lowerdir=/$d,upperdir=$layers/$d$n.upper,workdir=$layers/$d$n.work" "/$d" \
      2>/dev/null || { refused=1; break; }
  done
  [ -n "$refused" ] || exit 77
done
run() {  # NAME COMMAND...
  local name=$1 status=0
  shift
  "$@" >"$work/$name.out" 2>&1 </dev/null || status=$?
  echo "$status" >"$work/$name.status"
}
run confined "$SRC/scripts/check-confined" sh -c 'echo "the command ran"; exit 3'
for t in mainjob_run_writes readme_engine_writes suite_check_confined; do
  run "$t" bash "$SRC/tests/shell/$t.sh"
done
EOF
status=0
unshare --mount --propagation private bash "$WORK/stacked.sh" "$WORK" || status=$?
[ "$status" != 77 ] || skip "this kernel stacks more than five overlays"
[ "$status" = 0 ] || fail "the stacked overlays could not be set up (status $status)"

expect_eq "$(cat "$WORK/confined.status")" 3 "check-confined keeps the command's status"
prefix="check-confined: not checking that the run writes nothing in /etc /var /dev/shm: "
expect --show "$WORK/confined.out" "check-confined says that it does not check" \
  grep -q "^$prefix" "$WORK/confined.out"
expect_eq "$(grep -v "^$prefix" "$WORK/confined.out")" "the command ran
check-confined: the run left nothing in its TMPDIR (a fresh folder in $(cd "$TMPDIR" && pwd -P))" \
  "nothing else among the command's lines but its TMPDIR's verdict"

for t in mainjob_run_writes readme_engine_writes suite_check_confined; do
  expect --show "$WORK/$t.out" "$t passes or skips" grep -qx '0\|77' "$WORK/$t.status"
done
