# The Hyper-V helper script's handlers through test-tool kpawn (the script's
# stand-in, standins/say.py, writing 7 bytes at a time) and the Hyper-V
# central module through test-tool central:
#   - "hvsnap": the overrides of volume mode, snapshot-tree mode and a known
#     configuration file match their golden lists (tests/data/handlers/hvsnap);
#     a missing uuid and a uuid "../x" each raise one notice 262001 and
#     deliver nothing; standard error "Warning: x" gives 263001 "x", "bad"
#     262001 "bad";
#   - "hvserver" with the central module: 11 machines go as two
#     "hv_sinfo_delivery" (10, then 1 with "complete") and one
#     "hyperv_detail_v1" record whose five machine arrays hold the 11 in
#     order and "host_os" once;
#   - test-tool central: a machine without "vmname" is dropped; listings
#     delivered by several threads at once lose no machine.
. "$(dirname "$0")/lib.sh"

use_app_dir
SAY=(python3 "$SRC/tests/shell/standins/say.py")
GOLDEN=$SRC/tests/data/handlers/hvsnap

# ---- hvsnap ----
for case in volume tree config; do
  "$TT" kpawn --handler hvsnap --job J --task snap -- "${SAY[@]}" "$GOLDEN/$case.report" - --chunk 7 >"$WORK/got"
  grep '^OVERRIDE' "$WORK/got" >"$WORK/$case.overrides" || true
  diff -u "$GOLDEN/$case.overrides" "$WORK/$case.overrides" || fail "hvsnap: $case overrides"
  expect_eq "$(grep -c '^EVENT' "$WORK/got")" 0 "hvsnap: $case raises no notice"
done
for uuid in "" "../x"; do
  printf 'VM:\n  uuid=%s\n  name=vm1\nDisk:\n  path=C:\\d.vhdx\n  drivenumber=1\n' "$uuid" >"$WORK/report"
  got=$("$TT" kpawn --handler hvsnap -- "${SAY[@]}" "$WORK/report" - --chunk 7)
  expect_eq "$(grep -e '^EVENT' -e '^OVERRIDE' <<<"$got")" "EVENT 262001 Missing VM Name or ID" "hvsnap: uuid [$uuid]"
done
printf 'Warning: x\nbad\n' >"$WORK/err"
got=$("$TT" kpawn --handler hvsnap -- "${SAY[@]}" "$GOLDEN/volume.report" "$WORK/err" --chunk 7)
expect_eq "$(grep '^EVENT' <<<"$got")" "EVENT 263001 x
EVENT 262001 bad" "hvsnap: standard error"

# ---- hvserver with the central module ----
python3 - >"$WORK/listing" <<'PY'
print("Server Properties:\n  OS Name=Windows Server 2019")
print("Virtual Machines:")
for i in range(11):
    print(f"uuid=u-{i}\n  name=vm {i}\n  generation={1 + i % 2}\n  firstdrive=C{i}:\\\n  OSName=Linux {i}")
PY
"$TT" kpawn --handler hvserver --central -- "${SAY[@]}" "$WORK/listing" - --chunk 7 >"$WORK/got"
expect_eq "$(grep '^COMMAND' "$WORK/got" | awk '{ n = 0; for (i = 3; i <= NF; i++) if ($i ~ /^vmuuid/) n++; print $2, n, /complete=/ ? "complete" : "-" }')" \
  "hv_sinfo_delivery 10 -
hv_sinfo_delivery 1 complete" "hvserver: the deliveries"
expect_eq "$(grep -c '^BUCKET' "$WORK/got")" 1 "hvserver: one record"
python3 - "$WORK/got" <<'PY' || fail "hvserver: the record"
import json, sys
line = next(l for l in open(sys.argv[1]) if l.startswith("BUCKET "))
_, kind, text = line.rstrip("\n").split(" ", 2)
record = json.loads(text)
assert kind == "hyperv_detail_v1", kind
assert record["vm_uuid"] == [f"u-{i}" for i in range(11)], record["vm_uuid"]
assert record["vm_name"] == [f"vm {i}" for i in range(11)], record["vm_name"]
assert record["vm_generation"] == [str(1 + i % 2) for i in range(11)], record["vm_generation"]
assert record["vm_firstdrive"] == [f"C{i}:\\" for i in range(11)], record["vm_firstdrive"]
assert record["vm_os"] == [f"Linux {i}" for i in range(11)], record["vm_os"]
assert record["host_os"] == ["Windows Server 2019"], record["host_os"]
assert sorted(record) == ["host_os", "vm_firstdrive", "vm_generation", "vm_name", "vm_os", "vm_uuid"], sorted(record)
PY

# ---- test-tool central ----
printf 'hv_sinfo_delivery\tvmuuid0=a\tvmname0=A\tvmuuid1=b\tvmgene1=2\tvmuuid2=c\tvmname2=C\tcomplete=\n' >"$WORK/commands"
got=$("$TT" central "$WORK/commands")
expect_eq "$(grep '^BUCKET' <<<"$got")" \
  'BUCKET hyperv_detail_v1 {"vm_firstdrive": ["", ""], "vm_generation": ["", ""], "vm_name": ["A", "C"], "vm_os": ["", ""], "vm_uuid": ["a", "c"]}' \
  "central: a machine without its name is dropped"
# Lines without a job are dealt to the four threads in turn: the last line
# of each thread completes a listing, so whichever ends last publishes the rest.
python3 - >"$WORK/listings" <<'PY'
for batch in range(20):
    keys = [f"vmuuid{i}=m{batch}-{i}\tvmname{i}=n" for i in range(10)]
    print("hv_sinfo_delivery\t" + "\t".join(keys) + ("\tcomplete=" if batch >= 16 else ""))
PY
"$TT" central --threads 4 "$WORK/listings" >"$WORK/got"
python3 - "$WORK/got" <<'PY' || fail "central: listings of four threads"
import json, sys
uuids = []
for line in open(sys.argv[1]):
    if line.startswith("BUCKET "):
        record = json.loads(line.split(" ", 2)[2])
        assert len(record["vm_name"]) == len(record["vm_uuid"])
        uuids += record["vm_uuid"]
assert len(uuids) == 200, len(uuids)
assert sorted(set(uuids)) == sorted(f"m{b}-{i}" for b in range(20) for i in range(10)), "machines lost"
PY
echo ok
