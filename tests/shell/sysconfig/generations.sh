# Two generations of one configuration, for the daemon's tests of how its
# configuration answers are stored (sourced after lib.sh; the Tev double
# started, TOVRI_HOME its home; python3-yaml):
#   answer GEN   writes the double's configuration answer of generation GEN
#                ("old" or "new"): $KEYS keys "gen_NNNNNN" and "generation"
#                hold GEN, "Agen" (the group file's first key) holds GEN
#                too, and the jobs are GEN-1 ... GEN-20;
#   generation   prints which generation the stored group "Config" and its
#                job nodes hold, "old" or "new", or what is wrong with them.
answer() {
  python3 - "$1" "$KEYS" >"$TEV_DIR/config.yaml" <<'PY'
import sys
gen, n = sys.argv[1], int(sys.argv[2])
out = ['status: "0"', "payload:", "  Agen: %s" % gen, "  generation: %s" % gen]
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

generation() {
  python3 - "$TOVRI_HOME" "$KEYS" <<'PY'
import os, sys, yaml
home, n = sys.argv[1], int(sys.argv[2])
load = lambda path: yaml.load(open(path), Loader=getattr(yaml, "CSafeLoader", yaml.SafeLoader))
group = load(os.path.join(home, "Config.yaml"))
values = {group.get("gen_%06d" % i) for i in range(n)} | {group.get("Agen")}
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
