#!/bin/bash
# Job plans of the cache work and of local copies against their goldens
# (tests/shell/plan/golden.sh): the cache options under pending requests,
# the cache maintenance group (beside a NetApp and a VMware job too), cache
# move and removal jobs (cache*.yaml),
# local copies with their helper tasks' argument vectors and the local-copy
# paths by task type with the notices of copies not built (local*.yaml).
# Every argument file must be accepted by the engine's option parser.
. "$(dirname "$0")/lib.sh"
use_app_dir
export TOVRI_HOME=$WORK/home
. "$(dirname "$0")/plan/golden.sh"

plan cache mode=sync sync_logs=false
install -m 0600 "$DATA/cacheothers.conf" "$WORK/cacheothers.conf"
plan cacheothers mode=sync sync_logs=false JavaHome=/opt/java/ VMwareLibraries=/sdk
plan cachemove mode=sync
plan cacheremove mode=sync
plan localcopy mode=sync sync_logs=false system_name=studio-7
plan localpaths mode=sync sync_logs=false system_name=studio-7
plan localname mode=sync sync_logs=false system_name=../up
for name in cache cacheothers cachemove cacheremove localcopy localpaths localname; do check_golden "$name" plan args argv; done
check_argument_files

# The cache table and the requests of the test home were read, and nothing
# in "NextJob" was changed by planning.
grep -q $'\tmove_cache_' "$WORK/cache.raw" || fail "no move task: the cache table was not read"
# D1 removes the cache no job has, and neither of the other jobs' NetApp and
# VMware caches.
expect_eq "$(awk -F'\t' '$3 ~ /^remove_cache_/ { print $6 }' "$WORK/cacheothers.plan" | sort | uniq -c | sed 's/^ *//')" \
  "1 /srv/gone at @WORK@/cache/TovriHarbor/cache" "cacheothers: a removal of the cache no job has, only"

# The engine reads the cache move and removal options as the plan meant.
"$TT" engine-config --config_file "$WORK/args/cachemove/t1.args" >"$WORK/engine.out" 2>&1
grep -qx 'Syzygy.move=true' "$WORK/engine.out" || { cat "$WORK/engine.out" >&2; fail "move not configured"; }
echo ok
