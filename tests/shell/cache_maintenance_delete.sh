#!/bin/bash
# Cache maintenance through test-tool with the engine's options: removing one
# source's caches leaves the sources whose names share a prefix or carry
# regular-expression characters alone (checked with find before and after),
# each restriction keeps the other part, and a volume without a master
# searches and destroys inside the cache only.
. "$(dirname "$0")/lib.sh"

listing() { (cd "$1" && find . | sort); }

c=$WORK/c
for case in both manifest subfile; do
  rm -rf "$c"; cache_populate "$c" /data /data_old 'a.b(c)' 'a.b(c)_x'
  before=$(listing "$c")
  flags=(); [ $case = manifest ] && flags=(--manage_manifest); [ $case = subfile ] && flags=(--manage_subfile)
  out=$($TT cache-maintenance --remove_cache --cache_path "$c" --master /data "${flags[@]}") ||
    fail "$case: exit $?: $out"
  expect_eq "$(tail -n1 <<<"$out")" "Cache maintenance complete" "$case: last line"
  expected=$before
  [ $case != manifest ] && expected=$(grep -v -e '^\./subfile/data$' -e '^\./subfile/data/' <<<"$expected")
  [ $case != subfile ] && expected=$(grep -v -E '^\./manifest/%2fdata_(current|new|previous|merge)\.txt$' <<<"$expected")
  expect_eq "$(listing "$c")" "$expected" "$case: what is left"
done

# Base names with characters that are regular-expression syntax.
rm -rf "$c"; cache_populate "$c" /data 'a.b(c)' 'a.b(c)_x' 'aXb(c)'
$TT cache-maintenance --remove_cache --cache_path "$c" --master 'a.b(c)' >/dev/null || fail "a.b(c)"
expect_eq "$(cd "$c/manifest" && ls | grep -c 'a.b(c)_x_')" 4 "a.b(c)_x manifests"
expect_eq "$(cd "$c/manifest" && ls | grep -c 'aXb(c)_')" 4 "aXb(c) manifests"
[ ! -e "$c/manifest/a.b(c)_current.txt" ] && [ ! -e "$c/subfile/a.b(c)" ] && [ -d "$c/subfile/a.b(c)_x" ] ||
  fail "a.b(c) removed alone"

# A volume and no master: every "subfile" folder of the volume and one level
# below it goes; nothing outside the volume.
rm -rf "$c"
mkdir -p "$c/vol/subfile/x" "$c/vol/A/subfile" "$c/vol/B/X/subfile" "$c/other/subfile"
out=$($TT cache-maintenance --remove_cache --cache_path "$c" --cache_volume vol) || fail "search: $out"
grep -qx "Deleting cache directory $c/vol/A/subfile" <<<"$out" || fail "search lines: $out"
[ ! -e "$c/vol/subfile" ] && [ ! -e "$c/vol/A/subfile" ] && [ -d "$c/vol/B/X/subfile" ] && [ -d "$c/other/subfile" ] ||
  fail "search and destroy: $(listing "$c")"
