#!/bin/bash
# A configuration answer that changes both the jobs and many keys, stored by
# the daemon while SIGTERM comes (Tev double): at every moment tried, from
# the answer's arrival until it is stored, the group "Config" and its job
# nodes on disk are afterwards either the earlier configuration whole or
# the new one whole, never new jobs with the earlier keys or the reverse.
. "$(dirname "$0")/lib.sh"

need_no_daemon
command -v python3 >/dev/null && python3 -c 'import yaml' 2>/dev/null || skip "no python3-yaml"
use_app_dir
export TOVRI_HOME=$WORK/home
start_tev_server
home_identity S1 'k+whole/stop='
PID=
trap 'kill $PID 2>/dev/null || true; tev_cleanup' EXIT

KEYS=150000
# answer GEN: the configuration of generation GEN ("old" or "new"): every
# key "gen_NNNNNN" holds GEN, and the jobs are GEN-1 ... GEN-20.
answer() {
  python3 - "$1" "$KEYS" >"$TEV_DIR/config.yaml" <<'PY'
import sys
gen, n = sys.argv[1], int(sys.argv[2])
out = ['status: "0"', "payload:", "  generation: %s" % gen]
for i in range(n):
    out.append('  gen_%06d: "%s"' % (i, gen))
out.append("  job:")
for j in range(1, 21):
    out.append("    - id: %s-%d" % (gen, j))
    out.append("      name: job %d of %s" % (j, gen))
    out.append("      type: sync")
print("\n".join(out))
PY
}

# generation: which configuration the stored groups hold, "old" or "new",
# or what is wrong with them (then the check fails).
generation() {
  python3 - "$TOVRI_HOME" "$KEYS" <<'PY'
import os, sys, yaml
home, n = sys.argv[1], int(sys.argv[2])
load = lambda path: yaml.load(open(path), Loader=getattr(yaml, "CSafeLoader", yaml.SafeLoader))
group = load(os.path.join(home, "Config.yaml"))
values = {group.get("gen_%06d" % i) for i in range(n)}
gens = set()
if values == {"old"} or values == {"new"}:
    gens |= values
else:
    print("keys of mixed generations: %s" % sorted(map(str, values)))
gens.add(str(group.get("generation")))
jobs = load(os.path.join(home, "Config_job.yaml")) or []
ids = sorted(str(job["node_id"]) for job in jobs)
by_jobs = [g for g in ("old", "new") if ids == sorted("%s-%d" % (g, j) for j in range(1, 21))]
if by_jobs:
    gens.add(by_jobs[0])
else:
    print("jobs of no one generation: %s" % ids)
print(gens.pop() if len(gens) == 1 else "keys of %s, jobs of %s" % (group.get("generation"), by_jobs or ids))
PY
}

# ---- the earlier configuration, stored whole ----
answer old
daemon_start ConfigReady
daemon_stop
[ "$(generation)" = old ] || fail "the earlier configuration was not stored: $(generation)"
mkdir "$WORK/old" && cp -p "$TOVRI_HOME"/Config*.yaml "$WORK/old/" || fail "could not keep the earlier configuration"

# ---- the new one, SIGTERM at moments after its arrival ----
answer new
seen=new_never
# The test framework logs each command before any module handles it: the
# delays count from the answer's arrival at the configuration module.
for delay in 0 0.1 0.25 0.5 0.8 1.2 2 4; do
  cp -p "$WORK/old"/Config*.yaml "$TOVRI_HOME/"
  loaded=$(name_count ConfigLoaded)
  daemon_start
  wait_until 120 eval '[ "$(name_count ConfigLoaded)" -gt "$loaded" ]' ||
    fail "the new answer was not delivered: $(tail -n 5 "$WORK/daemon.out")"
  sleep "$delay"
  daemon_stop
  expect_eq "$STOP_STATUS" 0 "SIGTERM $delay s after the answer: exit status"
  got=$(generation)
  expect "SIGTERM $delay s after the answer: the stored configuration is one whole ($got)" \
    test "$got" = old -o "$got" = new
  [ "$got" != new ] || seen=new
done
echo "# the new configuration was stored whole by the end of the delays: $seen"
echo ok
