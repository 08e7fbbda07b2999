#!/bin/bash
# Temporaries that interrupted replacements left and no later replacement
# takes up, on a local slave: one beside a file the run finds unchanged is
# removed when the slave is listed (the file and its folder's time stay as
# they were, and no item is reported for it); a folder the master no longer has is
# removed with the temporary in it, also when its contents come from the
# manifest.  A run only comparing (diff_only) leaves them.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/replace/common.sh"
replace_setup f
# each engine run: m onto s
RUN=(--master m --slave s)

mkdir -p m/keep m/gone
echo kept >m/keep/f
echo going >m/gone/f
touch -d @1600000000 m/keep/f m/gone/f m/keep m/gone
engine first --cache_path "$WORK/cache" --manifest_mode input_output
expect_eq "$rc" 0 "the first run: $(tail -3 out.first)"
folder_time=$(stat -c %Y s/keep)

# the temporary of f beside the unchanged file
echo "part of an interrupted copy" >"s/keep/$TEMP"
engine compare --diff_only
expect_eq "$(cat "s/keep/$TEMP" 2>&1)" "part of an interrupted copy" "diff_only leaves the temporary"
engine listed
expect_eq "$rc" 0 "a listing run: $(tail -3 out.listed)"
expect "a listing run removes the temporary" test ! -e "s/keep/$TEMP"
expect_eq "$(cat s/keep/f)" "kept" "the file stays"
expect_eq "$(stat -c %Y s/keep)" "$folder_time" "its folder's time stays"
# (its removal touched the folder, whose time is set back: a metadata sync)
expect --show out.listed "no item is deleted or reported for it" \
  sh -c '! grep -q "KSyncReport.*krand" out.listed && grep -q " 0 deleted" out.listed'

# a folder gone from the master, with a temporary in it, its contents known
# from the manifest
echo "part of an interrupted copy" >"s/gone/$TEMP"
rm -r m/gone
engine deleted --cache_path "$WORK/cache" --manifest_mode input_output --allow_delete
expect_eq "$rc" 0 "the folder's deletion: $(tail -3 out.deleted)"
expect "the folder is removed with its temporary" test ! -e s/gone
expect_eq "$(stray s)" "" "no temporary is left"
