#!/bin/bash
# Job task plans of small job fixtures (tests/data/plan/NAME.yaml) against
# their goldens: the plan (NAME.plan) and the argument files of the engine
# tasks (NAME.args). Every argument file must be accepted by the engine's own
# option parser, storage URLs must give back user and password through
# Python's urllib, data ids must be those md5sum gives, and the cleanup
# task's command must run the shipped artifact helper.
# PLAN_UPDATE=1 rewrites the goldens instead of comparing.
. "$(dirname "$0")/lib.sh"
use_app_dir
export TOVRI_HOME=$WORK/home
. "$(dirname "$0")/plan/golden.sh"

plan local mode=sync sync_logs=false
plan full mode=sync
plan inactive mode=inactive
plan restore mode=restore
plan volume mode=sync sync_logs=false
plan mount mode=sync sync_logs=false
plan duplicate mode=sync sync_logs=false
for name in local full inactive restore volume mount duplicate; do check_golden "$name" plan args; done

# The argument files are command lines the engine accepts.
check_argument_files

# A throttle whose parts the job leaves empty is still a throttle to the
# engine: the rate alone, all day.
"$TT" engine-config --config_file "$WORK/args/local/docs.args" > "$WORK/engine.out" 2>&1
grep -qx 'ThrottleNetworkConfig.periods.count=1' "$WORK/engine.out" || fail "network throttle not taken"
grep -q '^ThrottleNetworkConfig.periods\[0\]=rate=5m, burst_rate=5m,' "$WORK/engine.out" ||
  { grep ThrottleNetwork "$WORK/engine.out" >&2; fail "network throttle rate"; }

# Data ids: the task-type id and the first 14 hex digits of an MD5 of the
# source, or of the type itself for scripts.
field() { awk -F'\t' -v id="$2" -v col="$3" '$3 == id { print $col }' "$WORK/$1.raw"; }
expect_eq "$(field full a_second 5)" "10$(printf %s /Users | md5sum | cut -c1-14)" "data id of /Users"
expect_eq "$(field full a_second 5)" 101547cfa9919ecd "data id of /Users"
expect_eq "$(field full z_first 5)" "14$(printf %s prescript | md5sum | cut -c1-14)" "data id of a pre-job script task"
expect_eq "$(field full z_first 5)" 14d43cbe74a5d7b9 "data id of a pre-job script task"
# Manifest uploads are named by the MD5 of their manifest directory.
loc=$WORK/cache/TovriHarbor/cache/vault1/manifest
expect "planning makes no cache folder" test ! -e "$WORK/cache/TovriHarbor"
expect_eq "$(awk -F'\t' '$6 == "Manifest vault1" { print $3 }' "$WORK/full.raw")" \
  "$(printf %s "$loc" | md5sum | cut -c1-32)" "manifest upload id"

# Mount tasks are named by the MD5 of the share.
share=$(printf %s srv:/export | md5sum | cut -c1-32)
expect_eq "$(awk -F'\t' '$2 == "map" { print $3 }' "$WORK/mount.raw" | sort -u)" "map_$share" "map task id"
expect_eq "$(awk -F'\t' '$2 == "unmap" { print $3 }' "$WORK/mount.raw")" "unmap_$share" "unmap task id"

# Storage URLs give back what was configured.
python3 - "$WORK/args" <<'PY' || fail "storage URLs do not round-trip"
import glob, sys, urllib.parse
want = {"full": ("ann@corp", "p@ss:w/rd %20 x", "/vault/j7/"),
        "restore": ("bob", "s3cret/with:colon", "/vault/r1/")}
seen = 0
for job, (user, password, prefix) in want.items():
    for path in glob.glob(sys.argv[1] + "/" + job + "/*.args"):
        for line in open(path):
            name, _, url = line.rstrip("\n").partition("=")
            if name not in ("--master", "--slave") or not url.startswith("https://"):
                continue
            parts = urllib.parse.urlsplit(url)
            got = (urllib.parse.unquote(parts.username), urllib.parse.unquote(parts.password))
            if got != (user, password) or not urllib.parse.unquote(parts.path).startswith(prefix):
                sys.exit("%s: %s gives %r %r" % (path, name, got, parts.path))
            seen += 1
if seen < 2:
    sys.exit("no storage URL found")
PY

# The cleanup task runs the shipped artifact helper over the log directory.
script=$(printf '%s' "$BIN/scripts/ArtifactHelper.sh")
[ -x "$script" ] || fail "ArtifactHelper.sh is not installed in $BIN/scripts"
"$script" --logdir "$WORK/home/Logs" || fail "artifact helper refuses the log directory"
if "$script" --logdir "$WORK/missing" 2>/dev/null; then fail "artifact helper accepts a missing directory"; fi
echo ok
