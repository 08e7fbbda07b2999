#!/bin/bash
# The daemon against configuration answers with many keys (Tev double):
#  - a 10,000-key answer is stored whole (Config.yaml: every key with its
#    value, in byte order, a two-value key as a sequence), the daemon still
#    answers "tovrimessage -g s", and SIGTERM ends it within 5 s, status 0;
#  - SIGTERM while a 200,000-key answer is being applied ends it within 5 s,
#    status 0 (no crash), and Config.yaml then holds either the earlier
#    answer's keys or the whole new one's, never a part of it.
. "$(dirname "$0")/lib.sh"

need_no_daemon
command -v python3 >/dev/null && python3 -c 'import yaml' 2>/dev/null || skip "no python3-yaml"
use_app_dir
export TOVRI_HOME=$WORK/home
start_tev_server
home_identity S1 'k+many/keys='
PID=
trap 'kill $PID 2>/dev/null || true; tev_cleanup' EXIT

# answer N: a configuration answer of N keys "many_NNNNNN", the last of which
# holds two values, written to the double's config.yaml.
answer() {
  python3 - "$1" >"$TEV_DIR/config.yaml" <<'PY'
import sys
n = int(sys.argv[1])
out = ['status: "0"', "payload:"]
for i in range(n - 1):
    out.append('  many_%06d: "v%d"' % (i, i))
out.append('  many_%06d: ["first", "second"]' % (n - 1))
print("\n".join(out))
PY
}

# stored N [M]: Config.yaml holds the N (or M) keys of an answer, in byte
# order, with their values (and the Tev addresses start_tev_server recorded).
stored() {
  python3 - "$TOVRI_HOME/Config.yaml" "$@" <<'PY'
import sys, yaml
path, counts = sys.argv[1], [int(a) for a in sys.argv[2:]]
text = open(path).read()
group = yaml.safe_load(text)
keys = [k for k in group if k.startswith("many_")]
n = len(keys)
assert n in counts, "%d keys, not %s" % (n, " or ".join(map(str, counts)))
for i in range(n - 1):
    assert group["many_%06d" % i] == "v%d" % i, i
assert group["many_%06d" % (n - 1)] == ["first", "second"], group["many_%06d" % (n - 1)]
assert "cmd_server" in group and group["config_change_ts"], "Tev addresses or config_change_ts missing"
# The file's top-level keys follow each other in byte order.
top = [line.split(":", 1)[0] for line in text.splitlines() if line and line[0] not in " -"]
assert top == sorted(top) and len(top) == len(group), "keys out of order"
PY
}

# ---- 10,000 keys ----
answer 10000
daemon_start
expect "the 10,000-key answer is stored" wait_until 120 eval 'stored 10000 2>/dev/null'
stored 10000 || true
status=0
timeout 60 "$BIN/tovrimessage" -g s >"$WORK/client.out" 2>&1 || status=$?
expect_eq "$status" 0 "tovrimessage -g s after the answer: exit status
$(cat "$WORK/client.out")"
daemon_stop
expect_eq "$STOP_STATUS" 0 "exit status after SIGTERM (10,000 keys)"
expect "SIGTERM took $STOP_MS ms after a 10,000-key answer (at most 5000)" [ "$STOP_MS" -le 5000 ]

# ---- SIGTERM while 200,000 keys are applied ----
answer 200000
loaded=$(name_count ConfigLoaded)
daemon_start
# The test framework logs each command before any module handles it.
wait_until 120 eval '[ "$(name_count ConfigLoaded)" -gt "$loaded" ]' ||
  fail "the 200,000-key answer was not delivered: $(tail -n 5 "$WORK/daemon.out")"
daemon_stop
expect_eq "$STOP_STATUS" 0 "exit status after SIGTERM during the 200,000-key apply"
expect "SIGTERM took $STOP_MS ms during the 200,000-key apply (at most 5000)" [ "$STOP_MS" -le 5000 ]
expect "Config.yaml holds the earlier answer or the whole new one" stored 10000 200000
echo "daemon config many keys: done"
