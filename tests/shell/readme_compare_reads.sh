#!/bin/bash
# What a compare-only run without --check_hashes reads of a file whose time
# alone differs, on each back end, as the README says after its check
# command ("Without `--check_hashes` a compare-only run compares each ..."):
# against a local backup it compares both files' hashes and says the line
# the README quotes; against the storage server it takes the server's
# listed hash and reads no file from it; against Apache it reads neither
# (no GET) and says the line the README quotes for a file of 13 bytes.
# Each ends with 65. With --check_hashes the run reads Apache's copy (a GET)
# and takes the time for a metadata difference (66).
. "$(dirname "$0")/lib.sh"
export TOVRI_HOME=$WORK/home
mkdir -p "$TOVRI_HOME" "$WORK/tree"
cd "$WORK"

# The README's sentences, as one line.
awk '/^## / { inside = ($0 == "## The engine'"'"'s exit codes") } inside' "$SRC/README.md" |
  awk '{ printf "%s%s", (NR > 1 ? " " : ""), $0 } END { print "" }' |
  grep -o 'Without `--check_hashes` a compare-only run compares each.*passes as equal\.' >"$WORK/said" || true
[ -s "$WORK/said" ] || fail "the README does not say what a compare-only run reads"
quoted() {  # START: the README's quote that begins so
  { grep -o "\"$1[^\"]*\"" "$WORK/said" || true; } | head -n 1 | tr -d '"'
}
LOCAL_LINE=$(quoted "Not synced: syncing metadata of regular file NAME")
DAV_LINE=$(quoted "Not synced: modifying regular file NAME")
expect "the README quotes the local line" test -n "$LOCAL_LINE"
expect "the README quotes the line of a stock WebDAV server" test -n "$DAV_LINE"
expect "the README says that no GET is sent" grep -qF "it sends no GET" "$WORK/said"
expect "the README gives 65 to such a file" grep -qF "such a file ends the run with 65" "$WORK/said"

printf 'hello world!\n' >tree/f.txt  # 13 bytes
start_dav_apache
APACHE=${DAV_URL}backup/
start_storage_server
STORAGE=${STORE_URL}backup/
engine() {  # NAME ARGS...: status in $rc, output in NAME.out
  local name=$1
  shift
  rc=0
  "$BIN/TovriHarbor_Sync" --disable_ipc --max_retries 0 "$@" >"$name.out" 2>&1 </dev/null || rc=$?
}
for slave in local/ "$APACHE" "$STORAGE"; do
  engine backup --master tree/ --slave "$slave"
  expect --show backup.out "the backup to $slave" test "$rc" -eq 0
done
touch -d 2020-01-01 tree/f.txt

# What each line says past its quoted start ("..." stands for the rest).
said_line() {  # QUOTE FILE: FILE holds the quoted line, NAME as f.txt
  local quote=${1//NAME/f.txt}
  sed -E 's/^(Warning: )?[A-Za-z_.]+:[0-9]+ //' "$2" >"$2.lines"
  if [[ "$quote" == *"...)" ]]; then
    grep -qF -- "${quote%...)}" "$2.lines"
  else
    grep -qxF -- "$quote" "$2.lines"
  fi
}
: >"$DAV_LOG"
: >"$STORE/log"
engine local --diff_only --master tree/ --slave local/
expect_eq "$rc" 65 "local: the exit code"
expect --show local.out "local: the line the README quotes" said_line "$LOCAL_LINE" local.out
engine apache --diff_only --master tree/ --slave "$APACHE"
expect_eq "$rc" 65 "Apache: the exit code"
expect --show apache.out "Apache: the line the README quotes" said_line "$DAV_LINE" apache.out
expect --show "$DAV_LOG" "Apache: no GET" ! grep -q '^GET ' "$DAV_LOG"
engine storage --diff_only --master tree/ --slave "$STORAGE"
expect_eq "$rc" 65 "the storage server: the exit code"
expect --show storage.out "the storage server: its listed hash compared" \
  grep -qF "Not synced: syncing metadata of regular file f.txt (syncing in diff-only mode (hash_source_master compare, hash_source_slave list)" storage.out
expect --show "$STORE/log" "the storage server: no GET" ! grep -q '"method": "GET"' "$STORE/log"

engine hashes --diff_only --check_hashes --master tree/ --slave "$APACHE"
expect_eq "$rc" 66 "Apache, --check_hashes: the exit code"
expect --show "$DAV_LOG" "Apache, --check_hashes: the file read" grep -q '^GET /dav/backup/f.txt ' "$DAV_LOG"
