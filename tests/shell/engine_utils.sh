# Engine utilities against real tools: the CRC-32 against python's zlib.crc32,
# temporary names (form, and two in one second differ; a replacement's name
# ends in the head of the name's SHA-1, as sha1sum gives it), and the CA file
# reader against openssl's DER output in Base64.
. "$(dirname "$0")/lib.sh"

cd "$WORK"
: >empty
printf 'hello' >hello
head -c 100000 /dev/urandom >random
for f in empty hello random; do
  expect_eq "$("$TT" utils crc32 $f)" "$(python3 -c 'import sys, zlib; print(zlib.crc32(open(sys.argv[1], "rb").read()))' $f)" \
    "crc32 of $f"
done

a=$("$TT" utils random-name dir/item)
b=$("$TT" utils random-name dir/item)
[[ "$a" =~ ^dir/item\.krand\.[0-9]+\.[0-9a-f]{32}$ ]] || fail "random name form: $a"
[ "$a" != "$b" ] || fail "two random names are the same: $a"
x=$("$TT" utils random-name x)
[[ "$x" =~ ^x\.krand\.[0-9]+\.[0-9a-f]{32}$ ]] || fail "random name form: $x"
for name in f "a name.txt"; do
  expect_eq "$("$TT" utils replacement-name "$name")" "$name.krand.0.$(printf '%s' "$name" | sha1sum | cut -c1-32)" \
    "replacement name of [$name]"
done

command -v openssl >/dev/null || skip "openssl is not installed"
for n in 1 2; do
  openssl req -x509 -newkey rsa:2048 -nodes -keyout key$n.pem -out cert$n.pem -days 1 -subj "/CN=test$n" \
    2>/dev/null || fail "openssl req"
done
{ echo "some text before"; cat cert1.pem; echo "between"; cat cert2.pem; } >bundle.pem
want=$(for n in 1 2; do openssl x509 -in cert$n.pem -outform DER | base64 -w0; echo; done; echo count=2)
expect_eq "$("$TT" utils ca-certs bundle.pem)" "$want" "certificates of a bundle"
echo "no certificate here" >text.pem
expect_eq "$("$TT" utils ca-certs text.pem)" "count=0" "a file without certificates"
expect_eq "$("$TT" utils ca-certs empty)" "count=-1" "an empty file"
expect_eq "$("$TT" utils ca-certs missing)" "count=-1" "a missing file"
expect_eq "$("$TT" utils ca-certs '')" "count=-1" "an empty path"
echo OK
