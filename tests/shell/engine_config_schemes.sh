#!/bin/bash
# Endpoint values of the form "word://" whose scheme the engine does not
# serve are refused before anything is made: the engine, run in an empty
# folder, exits 26 with the option and the reason on one line, names no
# password, and leaves the folder empty (a mistyped "htp://host/x" used to
# be created there as folders "htp:/host/x"); so is a URL after a blank,
# or with one at its end, as a pasted value has them (" file:///x" and
# " http://host/x" used to be local folders " file:" and " http:", among
# the multi-master list too).  What the engine serves keeps
# working: a relative and an absolute local path, "file:///", and "http://"
# and "HTTPS://" against Apache (diff -r of the tree and the copy).
. "$(dirname "$0")/lib.sh"

ENGINE=$BIN/TovriHarbor_Sync
export TOVRI_HOME=$WORK/home
mkdir -p "$TOVRI_HOME" "$WORK/m/d" "$WORK/cwd"
echo one >"$WORK/m/f"
echo two >"$WORK/m/d/g"
M=$WORK/m
cd "$WORK/cwd"

# Quick to end even where a run is let through: no waits between retries.
engine() {
  timeout 120 "$ENGINE" --disable_ipc --initdir --cache_path "$WORK/cache" --max_retries 0 --disable_retry_delay "$@"
}
UNKNOWN='unknown URL scheme "htp://": the engine takes a local path, file:///PATH, http:// or https://'
TRAILING='it ends with a blank (a blank that ends a name is written %20)'

# option | arguments (word-split) | the reason
while IFS='|' read -r option args reason; do
  [ -n "$option" ] || continue
  set +e
  # shellcheck disable=SC2086
  eval "engine $args" >"$WORK/out" 2>&1
  rc=$?
  set -e
  expect_eq "$rc" 26 "[$args]: the configuration-error exit code"
  expect --show "$WORK/out" "[$args]: says why" grep -qxF "Configuration error: $option: $reason" "$WORK/out"
  expect --show "$WORK/out" "[$args]: names no password" ! grep -q 'secret' "$WORK/out"
  expect_eq "$(ls -A)" "" "[$args]: nothing made in the working folder"
  expect "[$args]: no slave made" test ! -e "$WORK/s"
done <<TABLE
slave|-m $M -s htp://127.0.0.1:1/x/|$UNKNOWN
slave|-m $M -s htp://alice:secret@127.0.0.1:1/x/|$UNKNOWN
slave|-m $M -s file://localhost$WORK/s|a file URL names an absolute local path: file:///PATH
slave|-m $M -s smb+x.y://h/share|unknown URL scheme "smb+x.y://": the engine takes a local path, file:///PATH, http:// or https://
master|-m htp://127.0.0.1:1/x/ -s $WORK/s|$UNKNOWN
multi_master|--multi_master htp://127.0.0.1:1/x/ --multi_remotemaster a -s $WORK/s|$UNKNOWN
slave_obsolete|-m $M -s $WORK/s --slave_obsolete htp://127.0.0.1:1/old/|$UNKNOWN
change_list_dump|-m $M -s $WORK/s --change_list_dump htp://127.0.0.1:1/dump/|$UNKNOWN
slave|-m $M -s ' file://$WORK/s'|a blank before the URL scheme "file://"
master|-m '	file://$M' -s $WORK/s|a blank before the URL scheme "file://"
multi_master|--multi_master ' http://127.0.0.1:1/x/' --multi_remotemaster a -s $WORK/s|the URL " http://127.0.0.1:1/x/" cannot be read: it begins with a blank
multi_master|--multi_master 'http://127.0.0.1:1/x/ ' --multi_remotemaster a -s $WORK/s|the URL "http://127.0.0.1:1/x/ " cannot be read: $TRAILING
slave_obsolete|-m $M -s $WORK/s --slave_obsolete ' http://127.0.0.1:1/old/'|the URL " http://127.0.0.1:1/old/" cannot be read: it begins with a blank
TABLE

# served NAME SLAVE-URL COPY [OPTIONS...]: a run to SLAVE-URL succeeds and
# COPY (where its files land) equals the tree.
served() {
  local name=$1 url=$2 copy=$3
  shift 3
  engine -m "$M" -s "$url" --no_hardlink_support "$@" >"$WORK/out" 2>&1 ||
    expect --show "$WORK/out" "$name: the run succeeds" false
  expect "$name: the copy equals the tree" diff -r -x .DAV "$M" "$copy"
}
served "relative path" rel "$WORK/cwd/rel"
served "absolute path" "$WORK/abs" "$WORK/abs"
served "file URL" "file://$WORK/file" "$WORK/file"

start_dav_apache
served "http" "${DAV_URL}plain/" "$DAV_DIR/data/plain"

command -v openssl >/dev/null || skip "no openssl for the test CA (https not checked)"
"$SRC/tests/dav/test-ca.sh" "$WORK/ca" >/dev/null
"$SRC/scripts/dav-apache" stop "$DAV_DIR"
DAV_NAME=apache-tls start_dav_apache --ssl "$WORK/ca/server.pem" "$WORK/ca/server.key"
served "HTTPS in capitals" "HTTPS${DAV_URL#https}tls/" "$DAV_DIR/data/tls" --certpath "$WORK/ca/ca.pem"
echo "schemes: done"
