#!/bin/bash
# The maintenances that run before a sync: a changed raw master renames the
# source's manifests (and renames nothing when a target exists); sub-file
# mode output_only removes the sub-file cache and keeps the manifests.
. "$(dirname "$0")/lib.sh"

c=$WORK/c
mkdir -p "$c/manifest" "$c/subfile/new/dir"
for x in current new previous merge; do echo "$x" > "$c/manifest/%2fold_$x.txt"; done
echo keep > "$c/manifest/%2fold_x_current.txt"
echo sig > "$c/subfile/new/dir/sig"
out=$($TT cache-maintenance --master /new --slave "$WORK/s" --cache_path "$c" --rawmaster_obsolete /old) ||
  fail "migration: $out"
expect_eq "$(tail -n1 <<<"$out")" sync "the sync follows"
expect_eq "$(cd "$c/manifest" && ls | sort | tr '\n' ' ')" \
  "%2fnew_current.txt %2fnew_merge.txt %2fnew_new.txt %2fnew_previous.txt %2fold_x_current.txt " "renamed"
expect_eq "$(cat "$c/manifest/%2fnew_previous.txt")" previous "content kept"
[ -f "$c/subfile/new/dir/sig" ] || fail "migration touched the sub-file cache"

# Back to /old while /old_current.txt exists: nothing renamed.
echo there > "$c/manifest/%2fold_current.txt"
out=$($TT cache-maintenance --master /old --slave "$WORK/s" --cache_path "$c" --rawmaster_obsolete /new)
grep -q "^ERROR: File migration target already exists '$c/manifest/%2fold_current.txt'$" <<<"$out" ||
  fail "existing target: $out"
expect_eq "$(cd "$c/manifest" && ls | grep -c '^%2fnew_')" 4 "nothing renamed"

# Sub-file mode output_only: the sub-file cache goes before the sync.
out=$($TT cache-maintenance --master /new --slave "$WORK/s" --cache_path "$c" --subfile_mode output_only)
expect_eq "$out" $'Begin deleting cache from '"$c"$'/subfile/new\nCache maintenance complete\nsync' "output_only"
[ ! -e "$c/subfile/new" ] && [ -f "$c/manifest/%2fnew_current.txt" ] || fail "output_only removes only sub-files"
