#!/bin/bash
# Cache maintenances that must delete nothing, each ending with exit 11: a
# cache path of "/", a link standing at the sub-file cache (its target
# intact), a master that leads out of the cache, and a cache path in a
# folder others may change.
. "$(dirname "$0")/lib.sh"

c=$WORK/c
mkdir -p "$c/subfile/data/dir" "$c/manifest" "$WORK/target/subfile"
echo sig > "$c/subfile/data/dir/sig"
echo keep > "$WORK/target/keep"
for x in current new; do echo m > "$c/manifest/%2fdata_$x.txt"; echo m > "$c/manifest/%2flinked_$x.txt"; done
ln -s "$WORK/target" "$c/subfile/linked"
mkdir -p "$WORK/open/c/subfile/data" "$WORK/open/c/manifest"
echo sig >"$WORK/open/c/subfile/data/sig"
echo m >"$WORK/open/c/manifest/%2fdata_current.txt"
chmod 777 "$WORK/open"
listing() { (cd "$WORK" && find . -path ./.pybin -prune -o -print | sort); }
before=$(listing)

run() {  # EXPECTED-LINE-PATTERN ARGS...
  local pattern=$1; shift
  local out rc=0
  out=$($TT cache-maintenance --remove_cache "$@") || rc=$?
  expect_eq "$rc" 11 "exit of $*"
  grep -qE "$pattern" <<<"$out" || fail "line for $*: $out"
  expect_eq "$(listing)" "$before" "files after $*"
}
run "^Cache maintenance aborted, refused cache path '/'$" --cache_path / --master /data
run "^ERROR: Cache deletion refused for symlink '$c/subfile/linked'$" --cache_path "$c" --master /linked
run "^Cache maintenance aborted, refused data source path '/\.\./\.\./target'$" --cache_path "$c" --master /../../target
run "^Cache maintenance aborted, refused cache path $WORK/open/c: cache folder $WORK/open may be changed by other users \(mode 0777\)$" \
  --cache_path "$WORK/open/c" --master /data
