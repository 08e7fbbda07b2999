# The VMware helper tool's handlers through test-tool kpawn, the tool's
# stand-in (standins/say.py) writing 7 bytes at a time:
#   - "vmserver": 25 machines and 3 datastores go as three
#     "vmw_sinfo_delivery" commands of 10, 10 and 5 machines (indices 0..9
#     per command), "apiversion" in the first only, "storename0".."2",
#     "vspherehost" and "complete" in the last only; an empty report sends
#     one command with only "vspherehost" and "complete"; "  uuid=" (indented)
#     starts no machine;
#   - "vmrestinfo": the "slave" override of the restore task with the escaped
#     disk path, none without a configuration path, and a reference that
#     would add a query item left out of the query.
. "$(dirname "$0")/lib.sh"

use_app_dir
SAY=(python3 "$SRC/tests/shell/standins/say.py")
kpawn() { "$TT" kpawn "$@"; }

# ---- vmserver ----
python3 - >"$WORK/listing" <<'PY'
print("Server Properties:\n  API version=7.0.3\nVirtual Machines:")
for i in range(25):
    print(f"uuid=uuid-{i}\n  name=vm{i}\n  config.firmware=bios\n  centername=dc1\n  hostname=esx1\n"
          f"  poolname=pool\n  storename=ds1")
print("Datastores:\n  name=ds1\n  name=ds2\n  name=ds3")
PY
kpawn --handler vmserver -- "${SAY[@]}" "$WORK/listing" - --chunk 7 >"$WORK/got"
grep '^COMMAND' "$WORK/got" >"$WORK/commands" || true
expect_eq "$(wc -l <"$WORK/commands")" 3 "vmserver: commands"
# Per command: its machine uuids in index order, and its other keys.
python3 - "$WORK/commands" >"$WORK/summary" <<'PY'
import re, sys
for line in open(sys.argv[1]):
    name, *pairs = line.rstrip("\n").split(" ")[1:]
    keys = dict(p.split("=", 1) for p in re.findall(r"(\S+=\S*)", " ".join(pairs)))
    uuids = [keys[f"vmuuid{i}"] for i in range(10) if f"vmuuid{i}" in keys]
    other = sorted(k for k in keys if not re.match(r"vm(uuid|name|firm|cent|host|pool|stor)\d$", k))
    print(name, len(uuids), uuids[0] if uuids else "-", uuids[-1] if uuids else "-", " ".join(other))
PY
expect_eq "$(cat "$WORK/summary")" "vmw_sinfo_delivery 10 uuid-0 uuid-9 apiversion
vmw_sinfo_delivery 10 uuid-10 uuid-19 
vmw_sinfo_delivery 5 uuid-20 uuid-24 complete storename0 storename1 storename2 vspherehost" "vmserver: batches"

printf '' >"$WORK/empty"
expect_eq "$(kpawn --handler vmserver -- "${SAY[@]}" "$WORK/empty" - | grep '^COMMAND')" \
  "COMMAND vmw_sinfo_delivery complete= vspherehost=" "vmserver: an empty report"
printf 'Virtual Machines:\n  uuid=x\n  name=n\n' >"$WORK/indented"
expect_eq "$(kpawn --handler vmserver -- "${SAY[@]}" "$WORK/indented" - --chunk 7 | grep '^COMMAND')" \
  "COMMAND vmw_sinfo_delivery complete= vspherehost=" "vmserver: an indented uuid starts no machine"

# ---- vmrestinfo ----
restore_output() {  # MOREF CONFIG-PATH
  printf 'Virtual Machine vm1\n  Uuid=4211\n  MORef=%s\nConfiguration:\n  Config path=%s\n' "$1" "$2"
  printf 'Echo:\n  storename=ds2\n  filename=vm1_1.img\nCertificate fingerprints\nCert alias: vc\n'
  printf '  SHA1 fingerprint=AB:CD\n'
}
restore() {  # MOREF CONFIG-PATH: the OVERRIDE lines, and kpawn's status when it failed
  local status=0
  restore_output "$1" "$2" >"$WORK/restore"
  kpawn --handler vmrestinfo --job J7 --task prep -- "${SAY[@]}" "$WORK/restore" - --chunk 7 >"$WORK/got" || status=$?
  grep '^OVERRIDE' "$WORK/got" || true
  [ "$status" = 0 ] || echo "kpawn exited $status"
}
expect_eq "$(restore vm-7 '[ds1] vm1/vm1.vmx')" \
  "OVERRIDE - slave=?vm=moref=vm-7&thumb=AB:CD&diskPath=%5bds2%5d%20vm1/vm1_1.vmdk flag=4 value=2 quote=1" \
  "vmrestinfo: the override"
expect_eq "$(restore vm-7 '')" "" "vmrestinfo: no configuration path"
expect_eq "$(restore 'vm-7&diskPath=x' '[ds1] vm1/vm1.vmx')" \
  "OVERRIDE - slave=?thumb=AB:CD&diskPath=%5bds2%5d%20vm1/vm1_1.vmdk flag=4 value=2 quote=1" \
  "vmrestinfo: a reference that would add a query item"
echo ok
