# Password encryption checked by an independent implementation: Python's
# hashlib derives key and IV, openssl does the AES-256-CBC, both directions.
. "$(dirname "$0")/lib.sh"

# The derivation, written from the text format's description.  Given the
# phrases, a text and the secret, prints the text decrypted by openssl and a
# new text encrypted by openssl.
cat >"$WORK/independent.py" <<'PY'
import base64, hashlib, os, subprocess, sys

SALT, MINIMUM, ITERATIONS = 16, 13, 1024

def sha(b):
    return hashlib.sha512(b).digest()

def derive(p1, p2, salt):
    off = (SALT - MINIMUM) // 2
    d = sha(salt[off:off + MINIMUM] + p1)
    rounds = ITERATIONS + salt[0]
    k = 1
    while k < rounds:
        d = sha(sha(d)); k += 2
    if p2:
        d = sha(p2 + d)
        rounds += salt[1]
        k = 1
        while k < rounds:
            d = sha(sha(d)); k += 3
    iv = sha(salt[:MINIMUM])
    k = 1
    while k < ITERATIONS:
        iv = sha(sha(iv)); k += 2
    return d[:32].hex(), iv[:16].hex()

def aes(direction, key, iv, data):
    return subprocess.run(["openssl", "enc", direction, "-aes-256-cbc", "-nopad", "-K", key, "-iv", iv],
                          input=data, stdout=subprocess.PIPE, check=True).stdout

p1, p2, text, secret = (a.encode() for a in sys.argv[1:5])
raw = base64.b64decode(text + b"=" * (-len(text) % 4))
assert raw[:2] == b"\x23\x01", "identifier"
salt = raw[-SALT:]
key, iv = derive(p1, p2, salt)
print(aes("-d", key, iv, raw[2:-SALT]).rstrip(b"\0").decode())

salt = os.urandom(SALT)
key, iv = derive(p1, p2, salt)
cipher = aes("-e", key, iv, secret + b"\0" * (-len(secret) % 16))
print(base64.b64encode(b"\x23\x01" + cipher + salt).decode().rstrip("="))
PY

check() {  # P1 P2 SECRET
  local text independent
  text=$("$TT" encrypt "$1" "$2" "$3")
  independent=$(python3 "$WORK/independent.py" "$1" "$2" "$text" "$3")
  expect_eq "$(echo "$independent" | head -n 1)" "$3" "independent decryption of [$3]"
  expect_eq "$("$TT" decrypt "$1" "$2" "$text")" "$3" "test-tool decryption of [$3]"
  expect_eq "$("$TT" decrypt "$1" "$2" "$(echo "$independent" | tail -n 1)")" "$3" \
    "decryption of an independent text for [$3]"
}

check "https://user@dav.example/home" "" "my secret"
check "system-id-1234" "installation phrase" "exactly16bytes!!"
check "k" "l" "$(printf 'p\303\244ss w"rd` with a longer tail of forty bytes')"

# Two encryptions differ; a wrong phrase is no error but no password either.
a=$("$TT" encrypt one two secret)
b=$("$TT" encrypt one two secret)
[ "$a" != "$b" ] || fail "two encryptions gave one text"
[ "$("$TT" decrypt other two "$a" | tr -d '\000')" != "secret" ] || fail "wrong phrase decrypted"

# Damaged texts: non-zero exit with a message, nothing on standard output.
for damaged in "${a:0:20}" "${a:0:10} ${a:10}" "#${a:1}" "A${a}" "not base64!" ""; do
  set +e
  out=$("$TT" decrypt one two "$damaged" 2>"$WORK/err"); rc=$?
  set -e
  [ "$rc" -ne 0 ] || fail "damaged text [$damaged] decrypted to [$out]"
  expect_eq "$out" "" "output for damaged text"
  grep -q "decrypt: " "$WORK/err" || fail "no message for damaged text [$damaged]"
done
echo ok
