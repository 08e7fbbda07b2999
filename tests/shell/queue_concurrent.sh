# Two processes each sending 50 chunked messages at once: all 100 arrive
# intact. A forged first chunk declaring 10^12 bytes is dropped, a module that
# throws stops nothing, and later messages still arrive.
. "$(dirname "$0")/lib.sh"

Q=tovri_concurrent_$$
cleanup() {
  [ -n "${RECV:-}" ] && kill "$RECV" 2>/dev/null || true
  rm -f "/dev/shm/$Q"
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir "$WORK/got" "$WORK/private"
"$TT" queue recv $Q -n 102 -t 300 --ready "$WORK/ready" --out "$WORK/got" --throw Boom \
  --private "$WORK/private" &
RECV=$!
wait_until 120 test -e "$WORK/ready" || fail "queue not created"

value=$(head -c 6000 /dev/zero | tr '\0' v)
"$TT" queue send $Q Big who=A "k=$value" --repeat 50 &
A=$!
"$TT" queue send $Q Big who=B "k=$value" --repeat 50 &
B=$!
wait $A
wait $B

printf '++4242,0,1000000000000+1.0\nForged\nk=v\n' >"$WORK/forged"
"$TT" queue raw $Q "$WORK/forged"
"$TT" queue send $Q Boom
"$TT" queue send $Q After
wait "$RECV" || fail "recv got $(ls "$WORK/got" | wc -l) of 102 commands"
RECV=

python3 - "$WORK/got" <<'PY' || fail "received commands are wrong"
import os, sys
d = sys.argv[1]
seen = {'A': set(), 'B': set()}
names = []
for f in sorted(os.listdir(d), key=lambda n: int(n.split('.')[0])):
    lines = open(os.path.join(d, f), 'rb').read().decode().split('\n')
    assert lines[0] == '1.0' and lines[-1] == '', lines[:2]
    names.append(lines[1])
    if lines[1] != 'Big':
        continue
    pairs = dict(l.split('=', 1) for l in lines[2:-1])
    assert pairs['k'] == 'v' * 6000, (f, len(pairs['k']))
    seq = int(pairs['seq'])
    assert seq not in seen[pairs['who']]
    seen[pairs['who']].add(seq)
assert seen['A'] == set(range(1, 51)) and seen['B'] == set(range(1, 51)), seen
assert names[-2:] == ['Boom', 'After'], names[-3:]
assert 'Forged' not in names
PY
# Both refusals are on record.
grep -q '^Chunked message 4242 declares 1000000000000 bytes' "$WORK/private/filedmessages" \
  || fail "no record of the forged message"
grep -q '^command Boom: C++ exception' "$WORK/private/filedmessages" \
  || fail "no record of the throwing module"
echo ok
