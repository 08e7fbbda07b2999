# The VMware snapshot handler ("vmsnap") through test-tool kpawn, the tool's
# stand-in (standins/say.py) writing 7 bytes at a time, and its path
# builders through test-tool vmware path:
#   - a machine with one disk and two configuration files gives the golden
#     override and disk-notice sequence (tests/data/handlers/vmsnap); with
#     --debug v the disk's debug line is in the raw log; the report in CR LF
#     without a final line end gives the same;
#   - a report without an echo section keeps the datastore folder and sends
#     no display name; a uuid "../vm" names no folder, sends no disk notice
#     and appears nowhere; a configuration path ending ".." is not handed to
#     the staging task; standard error "Warning: x" is notice 254001 "x",
#     "Warning:x" notice 253001;
#   - the path builders' rows, and the escaped parts decode to the inputs
#     (python urllib.parse.unquote).
. "$(dirname "$0")/lib.sh"

use_app_dir
SAY=(python3 "$SRC/tests/shell/standins/say.py")
GOLDEN=$SRC/tests/data/handlers/vmsnap
snap() { "$TT" kpawn --handler vmsnap --job J1 --task S1 "$@"; }
output() { grep -e '^OVERRIDE' -e '^COMMAND' -e '^EVENT' "$1" || true; }

# ---- the worked example ----
snap --debug v --logdir "$WORK/logs" -- "${SAY[@]}" "$GOLDEN/example.report" - --chunk 7 >"$WORK/got"
output "$WORK/got" >"$WORK/example.out"
expect "the worked example" diff -u "$GOLDEN/example.out" "$WORK/example.out"
expect "the disk's debug line is in the raw log" grep -qF \
  'Prepare sync of VM disk [ds1] web01/web01-000001.vmdk (vcsrv/vm-uuid-1(/)ds1/web01.vmdk) key 2000' \
  "$WORK"/logs/Logs/raw-*.log

# The same report in CR LF, without a final line end.
python3 - "$GOLDEN/example.report" "$WORK/crlf.report" <<'PY'
import sys
lines = open(sys.argv[1]).read().splitlines()
open(sys.argv[2], "w", newline="").write("\r\n".join(lines))
PY
snap -- "${SAY[@]}" "$WORK/crlf.report" - --chunk 7 >"$WORK/got"
output "$WORK/got" >"$WORK/crlf.out"
expect "the report in CR LF" diff -u "$GOLDEN/example.out" "$WORK/crlf.out"

# ---- edges ----
printf 'VM:\n  Uuid=vm-uuid-1\n  Name=web 01\nDisk:\n  path=[ds1] web01/web01.vmdk\n' >"$WORK/noecho"
got=$(snap -- "${SAY[@]}" "$WORK/noecho" - --chunk 7)
expect "no echo section: the raw path keeps the datastore folder" \
  grep -q '^OVERRIDE taskmod_id multi_rawmaster=web01/ds1/web01.vmdk ' <<<"$got"
expect "no echo section: no display name" ! grep -q 'webdav_prop' <<<"$got"

printf 'Echo:\n  Vcenter host=vcsrv\nVM:\n  Uuid=../vm\n  Name=web 01\nDisk:\n  path=[ds1] web01/web01.vmdk\n  change id=1\n  device key=2000\n' \
  >"$WORK/uuid"
got=$(snap -- "${SAY[@]}" "$WORK/uuid" - --chunk 7)
expect "uuid ../vm: no disk notice" ! grep -q '^COMMAND' <<<"$got"
expect "uuid ../vm: it appears nowhere in the output" ! grep -qF '../vm' <<<"$got"
expect "uuid ../vm: the folder keeps its name" \
  grep -q '^OVERRIDE taskmod_id multi_rawmaster=vcsrv/web01/ds1/web01.vmdk ' <<<"$got"

printf 'Echo:\n  Config staging=/stage/job7\nVM:\n  Datastore=ds1\n  Config path=[ds1] web01/..\n' >"$WORK/dotdot"
got=$(snap -- "${SAY[@]}" "$WORK/dotdot" - --chunk 7)
expect_eq "$(grep '^OVERRIDE' <<<"$got")" "OVERRIDE taskmod_id master= flag=1 value=1 quote=1" \
  "configuration path [ds1] web01/.."

printf 'Warning: x\nWarning:x\n' >"$WORK/err"
got=$(snap -- "${SAY[@]}" "$GOLDEN/example.report" "$WORK/err" --chunk 7)
expect_eq "$(grep '^EVENT' <<<"$got")" "EVENT 254001 x
EVENT 253001 Warning:x" "standard error"

# ---- path builders ----
path() { "$TT" vmware path "$@"; }
tab=$'\t'
while IFS='|' read -r host dspath mode directory file; do
  expect_eq "$(path raw "$host" "$dspath" "$mode")" "$directory$tab$file" "raw [$host] [$dspath] $mode"
done <<'ROWS'
vcsrv|[ds1] web01/web01-000001.vmdk|strip|vcsrv/web01|ds1/web01.vmdk
vcsrv|[ds1] web01/web01.vmdk|keep|vcsrv/web01|ds1/web01.vmdk
vcsrv|[ds1] web01/disks/web01_1-000002.vmdk|strip|vcsrv/web01|ds1/disks/web01_1.vmdk
vcsrv|[ds1] web01/web01-flat.vmdk|strip|vcsrv/web01|ds1/web01-flat.vmdk
vcsrv|[ds1] top.vmdk|strip|vcsrv|ds1/top.vmdk
vcsrv|[ds1] web01/|strip|vcsrv|ds1/web01/
vcsrv|web01/web01.vmdk|keep|vcsrv|
|[ds1] web01/web01.vmdk|keep|web01|ds1/web01.vmdk
ROWS
while IFS='|' read -r dspath relative name; do
  expect_eq "$(path extract "$dspath")" "$relative$tab$name" "extract [$dspath]"
done <<'ROWS'
[ds1] web01/web01.vmx|web01/web01.vmx|web01.vmx
[ds1] web01.vmx|web01.vmx|web01.vmx
[ds 2] a b/c d.vmx|a b/c d.vmx|c d.vmx
web01/web01.vmx||
ROWS
expect_eq "$(path vcenter web01/web01.vmx 'dc east' ds1)" "folder/web01/web01.vmx?dcPath=dc%20east&dsName=ds1" "vcenter"
expect_eq "$(path vmdk vm-42 '' '[ds1] web01/web01-000001.vmdk')" \
  "?vm=moref=vm-42&diskPath=%5bds1%5d%20web01/web01-000001.vmdk" "vmdk"
expect_eq "$(path vmdk vm-42 AB:CD '[ds1] a.vmdk')" "?vm=moref=vm-42&thumb=AB:CD&diskPath=%5bds1%5d%20a.vmdk" \
  "vmdk with a fingerprint"
expect_eq "$(path vmdk '' '' '')" "" "empty query"

# The escaped parts decode to what went in.
odd='a b/é&x=1?%#+[c],d~e.vmx'
dc='dc "east" & co'
ds='[ds] 1/2'
expect "vcenter: the escaped parts decode to the inputs" \
  python3 - "$(path vcenter "$odd" "$dc" "$ds")" "$odd" "$dc" "$ds" <<'PY'
import sys
from urllib.parse import unquote
address, path, dc, ds = sys.argv[1:]
assert address.startswith("folder/"), address
head, query = address[len("folder/"):].split("?", 1)
dc_part, ds_part = query.split("&", 1)
assert dc_part.startswith("dcPath=") and ds_part.startswith("dsName="), query
assert "&" not in ds_part and "?" not in head, address
assert unquote(head) == path, (unquote(head), path)
assert unquote(dc_part[len("dcPath="):]) == dc
assert unquote(ds_part[len("dsName="):]) == ds
PY
expect "vmdk: the escaped path decodes to the input" python3 - "$(path vmdk vm-1 '' "[$ds] $odd")" "[$ds] $odd" <<'PY'
import sys
from urllib.parse import unquote
query, path = sys.argv[1:]
items = query[1:].split("&")
assert items[0] == "vm=moref=vm-1" and items[1].startswith("diskPath=") and len(items) == 2, items
assert unquote(items[1][len("diskPath="):]) == path
PY
echo ok
