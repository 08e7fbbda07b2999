# File SHA-1 against sha1sum (random, sparse > 4 GiB, empty, missing) in
# bounded memory; text MD5 against md5sum and openssl.
. "$(dirname "$0")/lib.sh"

# Runs test-tool and prints its output, then its peak resident size in KiB on
# the last line; the exit status is test-tool's.
run_measured() {
  python3 - "$TT" "$@" <<'PY'
import resource, subprocess, sys
p = subprocess.run(sys.argv[1:], stdout=subprocess.PIPE)
sys.stdout.write(p.stdout.decode())
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
sys.exit(p.returncode)
PY
}

check_file() {
  local file=$1 out digest rss
  sha1sum "$file" >"$WORK/expected" &  # in parallel: the big file is read twice
  out=$(run_measured sha1 "$file") || fail "sha1 $file failed"
  wait $!
  digest=$(echo "$out" | head -n 1)
  rss=$(echo "$out" | tail -n 1)
  expect_eq "$digest" "$(cut -d' ' -f1 "$WORK/expected")" "sha1 of $file"
  leave_out_under_sanitizer "peak memory (the address sanitizer's own memory)" || [ "$rss" -lt 65536 ] || fail "sha1 of $file used $rss KiB"
}

head -c 5242880 /dev/urandom >"$WORK/random"
check_file "$WORK/random"

# 4.5 GiB, mostly a hole, with bytes past 4 GiB so a 32-bit length would show.
truncate -s 4608M "$WORK/sparse"
printf 'beyond four gigabytes' | dd of="$WORK/sparse" bs=1 seek=$((4 * 1024 * 1024 * 1024 + 12345)) conv=notrunc status=none
check_file "$WORK/sparse"

: >"$WORK/empty"
for f in "$WORK/empty" "$WORK/missing" "$WORK"; do
  set +e
  out=$("$TT" sha1 "$f"); rc=$?
  set -e
  expect_eq "$rc" 1 "sha1 exit status for $f"
  expect_eq "$out" "" "sha1 output for $f"
done

for text in "" "abc" "a text with blanks" "$(printf 'caf\303\251')"; do
  expect_eq "$("$TT" md5 "$text")" "$(printf %s "$text" | md5sum | cut -d' ' -f1)" "md5 of [$text]"
  expect_eq "$("$TT" hashstring "$text")" "$(printf %s "$text" | openssl md5 -binary | base64 | tr -d =)" \
    "hashstring of [$text]"
done
echo ok
