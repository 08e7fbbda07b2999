#!/bin/bash
# A restore into a disk too small for it (a 25 MiB tmpfs for three 10 MiB
# files), from a local backup and from a stock Apache mod_dav: the run ends
# 12, every restored name holds its whole file or nothing (never a part of
# it), the two files that fit are restored (the copies that shared the disk
# are tried again one at a time), and no temporary is left in the user's
# tree.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/replace/common.sh"
replace_setup f
mkdir -p m
small_tmpfs small 25m
ENGINE_LIMIT=300
# whole_or_nothing DIR: every name of m under DIR is its whole file or absent
whole_or_nothing() {
  local f
  for f in m/*; do
    [ ! -e "$1/${f##*/}" ] || cmp -s "$f" "$1/${f##*/}" || { echo "partial: $1/${f##*/}"; return 1; }
  done
}
for i in 1 2 3; do head -c $((10 << 20)) /dev/urandom >"m/f$i"; done
engine backup --master m --slave backup
expect_eq "$rc" 0 "the local backup: $(tail -3 out.backup)"

# restore_into NAME SOURCE: the restore from SOURCE into small/NAME, checked
restore_into() {
  engine "$1" --restore --master "$2" --slave "small/$1" --threads 3
  expect_eq "$rc" 12 "$1: exit code (an error): $(tail -3 "out.$1")"
  expect "$1: every restored name holds its whole file or nothing" whole_or_nothing "small/$1"
  # the copies that shared the disk are retried one at a time: two fit
  expect_eq "$(find "small/$1" -type f | wc -l)" 2 "$1: the files that fit are restored"
  expect_eq "$(find "small/$1" -name '*.krand.*')" "" "$1: no temporary is left"
  rm -rf "small/$1"
}
restore_into local backup
command -v curl >/dev/null || skip "no curl"
start_dav_apache
engine upload --master m --slave "${DAV_URL}b/"
expect_eq "$rc" 0 "the backup on Apache: $(tail -3 out.upload)"
restore_into apache "${DAV_URL}b/"
exit 0
