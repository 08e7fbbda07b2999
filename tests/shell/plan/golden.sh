# Job plans of fixtures against their goldens, for the plan tests (sourced
# after lib.sh and use_app_dir, with TOVRI_HOME=$WORK/home). A fixture is
# tests/data/plan/NAME.yaml (configuration nodes; "@WORK@" stands for the
# scratch folder) and, when present, NAME.nextjob: the test home's group
# "NextJob" (pending cache-removal requests, the cache table) while it is
# planned. Its goldens: NAME.plan (notices and plan lines), NAME.args (the
# argument files of the engine tasks) and NAME.argv (the argument vectors of
# the tasks started with their arguments on the command line).
# PLAN_UPDATE=1 rewrites the goldens instead of comparing.
DATA=$SRC/tests/data/plan
STAMP=1700000000

# Output made independent of the scratch folder: its path becomes @WORK@,
# and the id of a manifest upload (the MD5 of its manifest directory) names
# that directory.
normalize_script() {
  local script="s|$WORK|@WORK@|g" root v loc
  for root in "$WORK/cache/TovriHarbor/cache" "$WORK/home/cache"; do
    for v in "" vault1 vault2 dav; do
      loc=$root${v:+/$v}/manifest
      script="s|$(printf '%s' "$loc" | md5sum | cut -c1-32)|md5(${loc/#$WORK/@WORK@})|g;$script"
    done
  done
  printf '%s' "$script"
}
NORMALIZE=$(normalize_script)
normalize() { sed -e "$NORMALIZE"; }

# blocks DIR SUFFIX SORT: one block "== NAME" per file of DIR, the files'
# contents normalized (NUL bytes as line ends), in SORT order of the names.
blocks() {
  local dir=$1 suffix=$2 sort=$3 f block
  rm -rf "$WORK/blocks" && mkdir "$WORK/blocks"
  for f in "$dir"/*"$suffix"; do
    [ -e "$f" ] || continue
    block=$(basename "$f" | normalize)
    { echo "== $block"; tr '\0' '\n' <"$f" | normalize; } >"$WORK/blocks/${block//\//%}"
  done
  (cd "$WORK/blocks" && LC_ALL=C ls | LC_ALL=C sort $sort | while read -r block; do cat "$block"; done)
}

# plan NAME SETTINGS...: plans the fixture; the raw output in $WORK/NAME.raw,
# the normalized goldens' candidates in $WORK/NAME.{plan,args,argv}.
plan() {
  local name=$1 sets=() s
  shift
  for s in "$@"; do sets+=(--set "$s"); done
  mkdir -p "$WORK/args/$name" "$WORK/argv/$name" "$TOVRI_HOME"
  sed "s|@WORK@|$WORK|g" "$DATA/$name.yaml" >"$WORK/$name.yaml"
  rm -f "$TOVRI_HOME/NextJob.yaml"
  [ ! -e "$DATA/$name.nextjob" ] || sed "s|@WORK@|$WORK|g" "$DATA/$name.nextjob" >"$TOVRI_HOME/NextJob.yaml"
  "$TT" plan --stamp $STAMP "${sets[@]}" --argfiles "$WORK/args/$name" --argv "$WORK/argv/$name" \
    "$WORK/$name.yaml" >"$WORK/$name.raw" || fail "$name: plan failed"
  rm -f "$TOVRI_HOME/NextJob.yaml"
  normalize <"$WORK/$name.raw" >"$WORK/$name.plan"
  blocks "$WORK/args/$name" .args "" >"$WORK/$name.args"
  blocks "$WORK/argv/$name" .argv -n >"$WORK/$name.argv"
}

# check_golden NAME KIND...: each candidate against its golden.
check_golden() {
  local name=$1 kind
  shift
  for kind in "$@"; do
    if [ "${PLAN_UPDATE:-}" = 1 ]; then
      cp "$WORK/$name.$kind" "$DATA/$name.$kind"
    else
      diff -u "$DATA/$name.$kind" "$WORK/$name.$kind" >&2 || fail "$name: $kind differs from its golden"
    fi
  done
}

# Every argument file written so far is a command line the engine accepts.
check_argument_files() {
  local f
  for f in "$WORK"/args/*/*.args; do
    [ -e "$f" ] || continue
    "$TT" engine-config --config_file "$f" >"$WORK/engine.out" 2>&1 ||
      { cat "$WORK/engine.out" >&2; fail "engine refuses $(basename "$f"): exit $?"; }
  done
}
