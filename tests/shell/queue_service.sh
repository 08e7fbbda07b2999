# The daemon's inbox as test-tool stands in for it: a stale queue goes with its
# messages, the queue is open to owner and group only, a 10,000-byte command
# travels as three chunks and arrives identical. The inbox's name is the
# daemon's: the test has the queues to itself.
. "$(dirname "$0")/lib.sh"
private_queues

Q=tovri_service_queue
SHM=/dev/shm/$Q
cleanup() {
  [ -n "${RECV:-}" ] && kill "$RECV" 2>/dev/null || true
  [ -n "${DUMP:-}" ] && kill "$DUMP" 2>/dev/null || true
  rm -f "$SHM" "/dev/shm/tovri_dump_$$"
  rm -rf "$WORK"
}
trap cleanup EXIT

wait_for() {  # FILE: wait for it to appear
  wait_until 120 test -e "$1" || fail "timed out waiting for $1"
}

# A stale queue of a crashed run, still holding two messages.
"$TT" queue hold $Q -t 0 --keep
"$TT" queue send $Q Stale n=1
"$TT" queue send $Q Stale n=2
expect_eq "$("$TT" queue count $Q)" 2 "messages in the stale queue"

mkdir "$WORK/got"
"$TT" queue recv $Q -n 1 -t 300 --ready "$WORK/ready" --out "$WORK/got" &
RECV=$!
wait_for "$WORK/ready"
expect_eq "$("$TT" queue count $Q)" 0 "messages in the new queue"
expect_eq "$(stat -c %a "$SHM")" 660 "queue mode"
expect_eq "$(stat -c %g "$SHM")" "$(id -g)" "queue group"

# A command whose text form is exactly 10,000 bytes.
value=$(head -c 9989 /dev/zero | tr '\0' x)
printf '1.0\nBig\nk=%s\n' "$value" >"$WORK/expected"
expect_eq "$(stat -c %s "$WORK/expected")" 10000 "text size"
"$TT" queue send $Q Big "k=$value"
wait "$RECV" || fail "recv did not get the command"
RECV=
expect_eq "$(ls "$WORK/got")" 1.cmd "commands received"
cmp "$WORK/got/1.cmd" "$WORK/expected" || fail "received command differs"
[ ! -e "$SHM" ] || fail "queue left behind after recv ended"

# The same command as raw queue messages.
D=tovri_dump_$$
mkdir "$WORK/raw"
"$TT" queue dump $D -n 3 -t 300 --ready "$WORK/dready" --out "$WORK/raw" >"$WORK/dump" &
DUMP=$!
wait_for "$WORK/dready"
"$TT" queue send $D Big "k=$value"
wait "$DUMP" || fail "dump did not get three messages"
DUMP=
python3 - "$WORK/dump" "$WORK/raw" "$WORK/expected" <<'PY' || fail "chunks: $(cat "$WORK/dump")"
import re, sys
lines = open(sys.argv[1]).read().splitlines()
assert len(lines) == 3, lines
sizes = [int(l.split('\t')[0]) for l in lines]
headers = [l.split('\t')[1] for l in lines]
m = re.fullmatch(r'\+\+([1-9][0-9]{0,9}),0,10000\+', headers[0])
assert m, headers[0]
mid = m.group(1)
p0 = 4096 - len(headers[0])
p1 = 4096 - len(headers[1])
assert headers[1] == '++%s,%d+' % (mid, p0), headers
assert headers[2] == '++%s,%d+' % (mid, p0 + p1), headers
assert sizes[:2] == [4096, 4096] and sizes[2] == len(headers[2]) + 10000 - p0 - p1, sizes
text = b''.join(open('%s/%d.bin' % (sys.argv[2], i + 1), 'rb').read()[len(h):]
                for i, h in enumerate(headers))
assert text == open(sys.argv[3], 'rb').read()
PY
[ ! -e "/dev/shm/$D" ] || fail "dump queue left behind"
echo ok
