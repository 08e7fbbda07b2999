# The sync item model from the shell: the item type of real objects, the
# client-used text form, metadata key bytes, and the forward-only node state.
. "$(dirname "$0")/lib.sh"

mkdir "$WORK/dir"
: >"$WORK/file"
ln -s file "$WORK/link"
mkfifo "$WORK/fifo"
python3 -c 'import socket,sys; s=socket.socket(socket.AF_UNIX); s.bind(sys.argv[1])' "$WORK/sock"
for pair in file:file dir:directory link:symlink fifo:fifo sock:socket; do
  expect_eq "$("$TT" items type "$WORK/${pair%%:*}")" "${pair#*:}" "type of ${pair%%:*}"
  # The test's own idea of the object, from stat(1).
  case "$(stat -c %F "$WORK/${pair%%:*}")" in
    "regular empty file"|"regular file") k=file ;;
    directory) k=directory ;; "symbolic link") k=symlink ;; fifo) k=fifo ;; socket) k=socket ;; *) k=other ;;
  esac
  expect_eq "$k" "${pair#*:}" "stat agrees for ${pair%%:*}"
done

expect_eq "$("$TT" items client-used '  used/4096   block_size/512 ')" "$(printf '0 512 4096\nused/4096 block_size/512')" "client-used"
set +e
out=$("$TT" items client-used 'used/5 version/5'); rc=$?
set -e
expect_eq "$rc" 1 "other version refused"
expect_eq "$out" "error 3/$(python3 -c 'import errno; print(errno.EINVAL)'): Field version unsupported version 5" "refusal text"
set +e
out=$("$TT" items client-used 'used'); rc=$?
set -e
expect_eq "$out" "error 3/22: No value separator  in \"used\"" "separator text"

"$TT" items meta-key xattr com.apple.FinderInfo >"$WORK/key"
printf 'xattr\0com.apple.FinderInfo' | cmp - "$WORK/key" || fail "metadata key bytes"
"$TT" items meta-key '' Title >"$WORK/key"
printf 'Title' | cmp - "$WORK/key" || fail "metadata key of the empty namespace"

set +e
"$TT" items state-back 2>"$WORK/err"; rc=$?
set -e
expect_eq "$rc" 134 "state set lower aborts"
grep -qE "^KSyncSessionItem\.cpp:[0-9]+: SetState: Assertion \`state >= mState' failed\.$" "$WORK/err" \
  || fail "assertion line: $(cat "$WORK/err")"
echo ok
