# The decision rules over a table of hand-made items (test-tool decide): the
# action, report action and reason, notices, reason text and notice 118 text
# of each case, against the golden outputs in tests/data/decide; the size and
# time comparison; the error hook's results and counts.
. "$(dirname "$0")/lib.sh"

DATA="$SRC/tests/data/decide"
cd "$WORK"
mkdir m s
E=(--master m --slave s)

# CASES GOLDEN [DECIDE-OPTIONS...] -- [ENGINE-OPTIONS...]
table() {
  local cases=$1 golden=$2
  shift 2
  "$TT" decide table "$@" <"$cases" >"$WORK/out" || fail "decide table on $(basename "$cases") $*"
  diff -u "$DATA/$golden" "$WORK/out" || fail "decide table: $golden differs"
}

table "$DATA/parents.tsv" parents.out -- "${E[@]}"
table "$DATA/parents.tsv" parents_allow_delete.out -- "${E[@]}" --allow_delete
table "$DATA/resume.tsv" resume.out --resume a/b/c -- "${E[@]}"
table "$DATA/moved.tsv" moved.out --moved a/d -- "${E[@]}"
table "$DATA/moved.tsv" moved_failed.out --moved a/d:failed -- "${E[@]}"
printf 'a/x.krand\tsync\tdoes_not_exist\twith_properties:file:1:1\na/x.krand/c\tskip_move_to\tdoes_not_exist\twith_properties:file:1:1\n' >moved_to.tsv
table moved_to.tsv moved_to.out --moved-to a/x.krand -- "${E[@]}"

# size and age limits; the age cut-off is local midnight of the date given
printf 'a/1000\tsync\twith_properties:file:1000:100\tdoes_not_exist\na/1001\tsync\twith_properties:file:1001:100\tdoes_not_exist\n' >size.tsv
table size.tsv max_size.out -- "${E[@]}" --max_size 1000
cut=$(python3 -c 'import datetime; print(int(datetime.datetime(2020, 1, 1).timestamp()))')
printf 'a/at\tsync\twith_properties:file:1:%s\tdoes_not_exist\na/older\tsync\twith_properties:file:1:%s\tdoes_not_exist\n' \
  "$cut" "$((cut - 1))" >age.tsv
"$TT" decide table -- "${E[@]}" --max_age 20200101 <age.tsv >out
expect_eq "$(cut -f1,2,4 out | tr '\t' ' ' | tr '\n' '|')" "a/at sync uninitialized|a/older skip item too old|" "max_age"
expect_eq "$(cut -f6 out | tail -1)" "Skipping file due to max_age expression: $cut file mod date: $((cut - 1))" "max_age text"

# exclusion, deletion of excluded items, re-inclusion, post-include exclusion
table "$DATA/exclude.tsv" exclude.out -- "${E[@]}" --exclude_files '*.jpg'
table "$DATA/exclude.tsv" exclude_keep.out -- "${E[@]}" --exclude_files '*.jpg' --keep_excluded_items
table "$DATA/exclude.tsv" include.out -- "${E[@]}" --exclude_files '*.jpg' --include_files 'p.*'
table "$DATA/exclude.tsv" post_include.out -- "${E[@]}" --exclude_files '*.jpg' --include_files 'p.*' \
  --exclude_post_include_paths 'a/p.jpg'
table "$DATA/fifo.tsv" fifo.out -- "${E[@]}" --exclude_items '*.fifo' --include_paths 'a/y.fifo'

# the cache folder is excluded by its own path only: run from inside the
# master, the cache folder C is the master's item C, while items elsewhere
# in the tree that share its name are synced
printf 'C\tsync\twith_properties:directory:0:1\tdoes_not_exist\na/C\tsync\twith_properties:file:1:1\tdoes_not_exist\na/c\tsync\twith_properties:directory:0:1\tdoes_not_exist\n' >cache.tsv
(cd m && "$TT" decide table -- --master "$(pwd -P)" --slave "$WORK/s" --cache_path C) <cache.tsv >out ||
  fail "decide table with a cache folder in the master"
expect_eq "$(cut -f1,2,4 out | tr '\t' ' ' | tr '\n' '|')" "C skip item excluded|a/C sync uninitialized|a/c sync uninitialized|" \
  "cache folder"

# the skipped-report limit: 118 names two items, then one summary, then nothing
for i in 1 2 3 4 5; do printf 'a/%s\tsync\twith_properties:fifo:0:1\tdoes_not_exist\n' "$i"; done >limit.tsv
table limit.tsv limit.out -- "${E[@]}" --skipped_report_limit 2

# comparisons
expect_eq "$("$TT" decide compare with_properties:file:10:100 with_properties:file:7:200 -- "${E[@]}")" \
  "sizes=1 times=1 reason=Sizes differ. m:10, s:7 and Times differ.  Master: 100, Slave: 200 raw=0x4 master_slave=0x4" \
  "sizes and times differ"
expect_eq "$("$TT" decide compare with_properties:file:10:100 with_properties:file:10:100 -- "${E[@]}")" \
  "sizes=0 times=0 reason= raw=0x0 master_slave=0x0" "equal"
expect_eq "$("$TT" decide compare with_properties:file:10:100:used=5 with_properties:file:10:100:used=9 -- "${E[@]}")" \
  "sizes=0 times=0 reason= raw=0x80 master_slave=0x0" "client-used difference counts in raw only"

# the error hook: result, counts and notices by item, level and suppression
while IFS='|' read -r path type level extra want; do
  # shellcheck disable=SC2086
  got=$("$TT" decide error "$path" "$type" --level "$level" -- "${E[@]}" $extra | sed -n '1p;3p' | tr '\n' ' ')
  expect_eq "$got" "$want " "error $path $type $level $extra"
done <<'CASES'
a/f|file|0||result=7 errors=1 warnings=0 notices=258
a/f|file|10||result=6 errors=0 warnings=1 notices=259
a/d|directory|20||result=7 errors=1 warnings=0 notices=258
.|file|20||result=8 errors=1 warnings=0 notices=258
.|directory|10||result=8 errors=0 warnings=1 notices=36001,259
a/f|file|20|--exclude_errors a/*|result=0 errors=0 warnings=0 notices=-
.|file|20|--exclude_errors *|result=8 errors=1 warnings=0 notices=258
CASES
expect_eq "$("$TT" decide error a/f file --level 0 -- "${E[@]}" | sed -n 2p)" \
  "record={ type=uninitialized, action=skipping, reason=error reading item, result=not synced, attributes={  } }" \
  "failed item's record"
echo OK
