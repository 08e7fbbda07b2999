#!/bin/bash
# A nearly full backup disk converges: a 64 MiB slave holding four 12 MiB
# files, all four changed, has room for the earlier copies and one new file
# at a time.  The temporaries of copies that shared the disk are given back
# and their files copied again alone, so that within three runs every file
# has its new version, and after each run every file of the backup is whole:
# its earlier version or its new one, never a mix (sha1sum), with no
# temporary left behind.  The same when a new file, written through its
# temporary too, shares the disk with them.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/replace/common.sh"
replace_setup f
mkdir -p m
small_tmpfs small 64m
RUN=(--master m --slave small/s --threads 4)
ENGINE_LIMIT=300
# the files of DIR (its temporaries aside) and their SHA-1s
versions() { (cd "$1" && find . -maxdepth 1 -type f ! -name '*.krand.*' -printf '%P\0' | xargs -0 sha1sum) | sort -k2; }
# new_versions N...: new data for m/fN, with a time of their own (a size and
# time alike would look unchanged)
VERSION=0
new_versions() {
  local i
  VERSION=$((VERSION + 1))
  for i in "$@"; do
    head -c $((12 << 20)) /dev/urandom >"m/f$i"
    touch -d "@$((1600000000 + VERSION))" "m/f$i"
  done
}
# whole: each file of the backup is the version of the earlier list or of m
whole() {
  local line hash name
  while read -r hash name; do
    grep -qx "$hash  $name" earlier || [ "$(sha1sum <"m/$name" | cut -d' ' -f1)" = "$hash" ] ||
      { echo "torn: $name"; return 1; }
  done < <(versions small/s)
}
# converge NAME ARGS...: up to three runs of ARGS, checked after each
converge() {
  local name=$1 run
  shift
  for run in 1 2 3; do
    engine "$name.$run" "$@"
    expect "$name, run $run: every backed-up file is whole" whole
    expect_eq "$(find small/s -name '*.krand.*')" "" "$name, run $run: no temporary is left"
    [ "$rc" -ne 0 ] || break
  done
  expect_eq "$rc" 0 "$name: a run converges within three: $(tail -2 "out.$name.$run")"
  expect_eq "$(versions small/s)" "$(versions m)" "$name: the backup holds the new versions"
}

new_versions 1 2 3 4
engine first
expect_eq "$rc" 0 "the first backup: $(tail -2 out.first)"
versions small/s >earlier

# ---- all four changed
new_versions 1 2 3 4
converge changed

# ---- all four changed again, and a new file that fits beside them
versions small/s >earlier
new_versions 1 2 3 4
head -c $((2 << 20)) /dev/urandom >m/f5
converge "changed and new"
exit 0
