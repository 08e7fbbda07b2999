#!/bin/bash
# The replacement of a changed file on a local slave is on the disk before
# its record is final: after the temporary is moved over the file, the
# file's folder is flushed, before the manifest's new version takes its
# name (watched with strace); with no_fsync nothing is flushed.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/replace/common.sh"
need_strace
replace_setup f
W=$(realpath "$WORK")
RUN=(--master m --slave s --cache_path "$W/cache" --manifest_mode input_output)
# a run that outlasts this is stuck
ENGINE_LIMIT=300

mkdir -p m/sub
echo "first" >m/sub/f
engine first
[ "$rc" -eq 0 ] || fail "the first run: $(tail -1 out.first)"
VERSION=0
#        options     folder flushed after the move
while read -r options flushed; do
  [ "$options" = - ] && options=
  VERSION=$((VERSION + 1))
  echo "version $VERSION" >m/sub/f
  touch -d "@$((1600000000 + VERSION))" m/sub/f
  TRACER=(strace -f -y -qq -e trace=renameat,renameat2,rename,fsync,fdatasync -o "trace.$VERSION")
  # shellcheck disable=SC2086
  engine "$VERSION" $options
  TRACER=()
  [ "$rc" -eq 0 ] || fail "run $VERSION ($options): $(tail -1 "out.$VERSION")"
  expect "the file is replaced ($options)" cmp m/sub/f s/sub/f
  trace=trace.$VERSION
  moved=$(grep -n "rename.*\"$TEMP\".*\"f\".* = 0" "$trace" | head -1 | cut -d: -f1 || true)
  [ -n "$moved" ] || fail "no move of the temporary over the file ($options): $(grep rename "$trace")"
  manifest=$(grep -n "rename(\"$W/cache/manifest/[^\"]*_new.txt\".* = 0" "$trace" | tail -1 | cut -d: -f1 || true)
  [ -n "$manifest" ] || fail "no final rename of the manifest ($options): $(grep rename "$trace")"
  # the first flush of the folder after the move
  folder=$(grep -n "fsync([0-9]*<$W/s/sub>) = 0" "$trace" | awk -F: -v m="$moved" '$1 > m {print $1; exit}' || true)
  if [ "$flushed" = yes ]; then
    expect --show "$trace" "the folder is flushed after the move ($options)" test -n "$folder"
    expect --show "$trace" "and before the manifest is final ($options)" test "${folder:-$manifest}" -lt "$manifest"
  else
    expect_eq "$(grep -c 'sync(' "$trace" || true)" 0 "no flush at all ($options)"
  fi
done <<'TABLE'
-           yes
--no_fsync  no
TABLE
exit 0
