# Shared set-up of the tests of a changed file's replacement
# (sync_replace*.sh; sourced after lib.sh): the engine SYNC, a test home
# ($TOVRI_HOME), the working folder $WORK, and TEMP, the name of the
# temporary that a replacement of the file NAME writes.
#   replace_setup NAME
# engine NAME [ARGS...]: one run of the engine (without the daemon link) with
# the test's RUN words (none unless it sets them) and ARGS; its output in
# out.NAME and its status in rc.
replace_setup() {  # NAME
  SYNC=$BIN/TovriHarbor_Sync
  export TOVRI_HOME=$WORK/home
  mkdir -p "$TOVRI_HOME"
  cd "$WORK"
  TEMP=$("$TT" utils replacement-name "$1")
  [ -n "$TEMP" ] || fail "no temporary name"
}
RUN=()
engine() {
  local name=$1
  shift
  set +e
  timeout 600 "$SYNC" --disable_ipc "${RUN[@]}" "$@" >"out.$name" 2>&1
  rc=$?
  set -e
}
# The size of FILE in bytes, 0 when it is missing.
size_of() { stat -c %s "$1" 2>/dev/null || echo 0; }
# The replacements' temporaries below DIR, one a line, sorted.
stray() { find "$1" -name '*.krand.*' | sort; }
