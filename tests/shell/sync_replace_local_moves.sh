#!/bin/bash
# On a local slave the kernel does what a replacement asks and answers what
# it did: the descriptor that wrote a temporary tells what the temporary
# holds, and the rename's answer is the move's.  So from the temporary's
# creation to the end of the run nothing asks for the temporary or its file
# by name but the rename itself, for new files and for a changed one, with
# and without no_fsync; and the process's rights are asked for once in a
# run, not for every file.  Watched with strace (-y names the folder of each
# call's descriptor); the files are backed up and no temporary is left.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/replace/common.sh"
need_strace
replace_setup f
WORK=$(realpath "$WORK")
cd "$WORK"
mkdir -p m/d
for i in 1 2 3; do head -c $((i * 3000)) /dev/urandom >"m/d/n$i"; done
# masters of a time long past: a copy taken within its master's second
# is stamped and looked at again after the move, on purpose
touch -d @1500000000 m/d/n1 m/d/n2 m/d/n3
RUN=(--master m --slave s --cache_path "$WORK/cache" --threads 1)
TRACER=(strace -f -qq -y -o trace -e trace=%file,capget)

# asked FILE...: the calls that name FILE (below s) or its temporary other
# than its temporary's creation and the rename, from that creation on; a
# file whose temporary was never created or moved says so.
asked() {
  python3 - "$WORK/s" "$@" <<'EOF'
import os, re, sys
slave, files = sys.argv[1], sys.argv[2:]
lines = open("trace").read().splitlines()
def names(line, path):
    folder, name = os.path.split(os.path.join(slave, path))
    return ('<%s>, "%s"' % (folder, name)) in line or ('"%s"' % os.path.join(folder, name)) in line
for path in files:
    head, name = os.path.split(path)
    temporary = os.path.join(head, os.popen("'%s' utils replacement-name '%s'" % (os.environ["TT"], name)).read().strip())
    made = [i for i, l in enumerate(lines) if "O_EXCL" in l and names(l, temporary) and "= -1" not in l]
    moved = [i for i, l in enumerate(lines) if re.search(r"\brename(at2?)?\(", l) and names(l, temporary)]
    if not made or not moved:
        print("%s: temporary made %d times, moved %d times" % (path, len(made), len(moved)))
        continue
    for i in range(made[-1] + 1, len(lines)):
        if i != moved[-1] and (names(lines[i], path) or names(lines[i], temporary)):
            print("%s: %s" % (path, lines[i]))
EOF
}

size=7000
for mode in default no_fsync; do
  words=()
  [ "$mode" = default ] || words=(--no_fsync)
  rm -rf s cache
  head -c 5000 /dev/urandom >m/f
  touch -d @1500000000 m/f
  engine "new, $mode" "${words[@]}"
  expect_eq "$rc" 0 "new files, $mode: $(tail -1 "out.new, $mode")"
  expect "new files, $mode: backed up" diff -r m s
  expect_eq "$(asked d/n1 d/n2 d/n3 f)" "" "new files, $mode: nothing asks for them by name around their moves"
  expect_eq "$(grep -c 'capget(' trace)" 1 "new files, $mode: the process's rights are asked for once"

  size=$((size + 1000))
  head -c "$size" /dev/urandom >m/f
  touch -d "@$((1500000000 + size))" m/f
  engine "changed, $mode" "${words[@]}"
  expect_eq "$rc" 0 "a changed file, $mode: $(tail -1 "out.changed, $mode")"
  expect "a changed file, $mode: backed up" cmp m/f s/f
  expect_eq "$(asked f)" "" "a changed file, $mode: nothing asks for it by name around its move"
  expect_eq "$(stray s)" "" "$mode: no temporary is left"
done
exit 0
