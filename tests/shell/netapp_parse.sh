#!/bin/bash
# The NetApp configuration file through test-tool netapp parse, a table of
# files (checked with python3-yaml where the read succeeds):
#   - a valid file with CR LF line ends, comments and lines without a colon,
#     lists in quotes with empty items, the task node's values copied into
#     each source: the sources in order, "directory" ".snapshot" first in
#     each exclusion child, no password in the clear;
#   - a file whose first key is not "server": nothing, exit 0;
#   - a duplicate server, "sources" as the last line, a source without
#     "mount", "min_age" 1900 and -1 (an eight-character value passes), an
#     unknown key: the reader's text, exit 1;
#   - a file that group or others may write (mode 0666): refused.
. "$(dirname "$0")/lib.sh"
command -v python3 >/dev/null && python3 -c 'import yaml' 2>/dev/null || skip "no python3-yaml"

SECRET=Filer-Pw-5521
# write NAME MODE LINE...: the file $WORK/NAME.conf, one line per argument
# ended by CR LF.
write() {
  local name=$1 mode=$2
  shift 2
  printf '%s\r\n' "$@" >"$WORK/$name.conf"
  chmod "$mode" "$WORK/$name.conf"
}
# parse NAME: test-tool's output in $WORK/NAME.out, its exit status in rc.
parse() {
  rc=0
  "$TT" netapp parse "$WORK/$1.conf" ${2:+"$2"} >"$WORK/$1.out" 2>"$WORK/$1.err" || rc=$?
}
# refused NAME MESSAGE: the read failed with exactly that text.
refused() {
  parse "$1"
  expect_eq "$rc $(cat "$WORK/$1.out")" "1 $2" "$1: refused"
}

cat >"$WORK/task.yaml" <<'YAML'
node_id: N1
node_type: tasks
task_type: netapp
system_netapp_path: /etc/netapp.conf
child:
  - node_id: rules
    node_type: src_exclude
    file: "*.o"
YAML

write valid 0600 \
  "# Appliances of the studio" \
  "; old style comment" \
  "- dash comment: with a colon" \
  "a line without separator" \
  "" \
  "server: filer1" \
  "user: admin" \
  "pass: $SECRET" \
  "sources:" \
  "path: /vol/a" \
  "mount: /mnt/a" \
  "pass: $SECRET" \
  "exclude_directories: \"tmp,,cache;\"" \
  "exclude_files: \"*.tmp; \"x,y\" ;\"" \
  "max_size: \" 10 MB \"" \
  "min_age: 20240101" \
  "path: /vol/b" \
  "  mount  :  /mnt/b  " \
  "server: filer2" \
  "sources:" \
  "path: /vol/a" \
  "mount: /mnt/c"
parse valid "$WORK/task.yaml"
expect_eq "$rc" 0 "valid: read"
expect "valid: no password in the clear" ! grep -q "$SECRET" "$WORK/valid.out"
python3 - "$WORK/valid.out" <<'PY' || fail "valid: the nodes read: $(cat "$WORK/valid.out")"
import sys, yaml
servers = yaml.load(open(sys.argv[1]), Loader=yaml.BaseLoader)  # every scalar a text
def values(node):
    return {k: v for k, v in node.items() if k not in ("node_id", "node_type", "child")}
got = [(values(s), [(c["node_id"], c["node_type"], values(c),
                     [(e["node_type"], values(e)) for e in c.get("child", [])]) for c in s["child"]])
       for s in servers]
task = {"task_type": "netapp", "system_netapp_path": "/etc/netapp.conf"}
want = [
    ({"server": "filer1", "user": "admin", "pass": "XXX"}, [
        ("/vol/a", "tasks", dict(task, path="/vol/a", mount="/mnt/a", **{"pass": "XXX"}),
         [("src_exclude", {"file": ["*.o", "*.tmp", '"x', 'y"', ""],
                           "directory": [".snapshot", "tmp", "", "cache", ""],
                           "max_size": "10 MB", "min_age": "20240101"})]),
        ("/vol/b", "tasks", dict(task, path="/vol/b", mount="/mnt/b"),
         [("src_exclude", {"file": "*.o", "directory": ".snapshot"})])]),
    ({"server": "filer2"}, [
        ("/vol/a", "tasks", dict(task, path="/vol/a", mount="/mnt/c"),
         [("src_exclude", {"file": "*.o", "directory": ".snapshot"})])]),
]
if got != want:
    sys.exit("got  %r\nwant %r" % (got, want))
PY

write noserver 0600 "user: admin" "server: filer1" "sources:" "path: /vol/a" "mount: /mnt/a"
parse noserver
expect_eq "$rc $(python3 -c 'import sys, yaml; print(yaml.safe_load(open(sys.argv[1])))' "$WORK/noserver.out")" \
  "0 []" "first key not server: nothing"

write duplicate 0600 "server: filer1" "sources:" "path: /a" "mount: /m" "server: filer1" "sources:" "path: /b" "mount: /n"
refused duplicate "Duplicate servers in one config file"
write sourceslast 0600 "server: filer1" "user: admin" "sources:"
refused sourceslast "Server Info and source(s) are missing"
write nomount 0600 "server: filer1" "sources:" "path: /a" "pass: $SECRET"
refused nomount "Missing mount point for NetApp source"
expect "nomount: no password in the message" ! grep -q "$SECRET" "$WORK/nomount.out" "$WORK/nomount.err"
for age in 1900 -1; do
  write "age$age" 0600 "server: filer1" "sources:" "path: /a" "mount: /m" "min_age: $age"
  refused "age$age" "Illegal value for min_age/max_age: $age"
done
write age8 0600 "server: filer1" "sources:" "path: /a" "mount: /m" "min_age: 99999999"
parse age8
expect_eq "$rc" 0 "min_age of eight characters passes"
write unknown 0600 "server: filer1" "sources:" "path: /a" "mount: /m" "colour: blue"
refused unknown "Unrecognized key: colour"
write shared 0666 "server: filer1" "sources:" "path: /a" "mount: /m"
refused shared "Invalid NetApp Configuration File"
chmod 0644 "$WORK/shared.conf"
parse shared
expect_eq "$rc" 0 "the same file, writable by its owner only"
echo ok
