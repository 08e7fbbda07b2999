#!/bin/bash
# On a local slave the kernel does what a replacement asks and answers what
# it did: the descriptor that wrote a temporary tells what the temporary
# holds, and the rename's answer is the move's.  So from the temporary's
# creation to the end of the run nothing asks for the temporary or its file
# by name but the one step that names the file: for a changed one the
# rename of its temporary, for small new files the link of a temporary
# made without a name in their folder (O_TMPFILE, then linkat); with and
# without no_fsync.  The process's rights are asked for once in a run, not
# for every file.  Watched with strace (-y names the folder of each call's
# descriptor); the files are backed up and no temporary is left.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/replace/common.sh"
need_strace
need_unnamed_files "$WORK"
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

# asked ROAD FILE...: the calls that name FILE (below s) or its temporary
# other than the one that names the file, from its temporary's creation on:
# with ROAD named, the temporary made exclusively under its name and
# renamed; with ROAD unnamed, made without a name in the file's folder
# (from the first such creation there on) and linked at the file's name.
# A file whose temporary was not made or moved so says so.
asked() {
  python3 - "$WORK/s" "$@" <<'EOF'
import os, re, sys
slave, road, files = sys.argv[1], sys.argv[2], sys.argv[3:]
lines = open("trace").read().splitlines()
def names(line, path):
    folder, name = os.path.split(os.path.join(slave, path))
    return ('<%s>, "%s"' % (folder, name)) in line or ('"%s"' % os.path.join(folder, name)) in line
for path in files:
    head, name = os.path.split(path)
    folder = os.path.dirname(os.path.join(slave, path))
    temporary = os.path.join(head, os.popen("'%s' utils replacement-name '%s'" % (os.environ["TT"], name)).read().strip())
    if road == "named":
        made = [i for i, l in enumerate(lines) if "O_EXCL" in l and names(l, temporary) and "= -1" not in l][-1:]
        moved = [i for i, l in enumerate(lines) if re.search(r"\brename(at2?)?\(", l) and names(l, temporary)]
    else:
        made = [i for i, l in enumerate(lines) if "O_TMPFILE" in l and ('<%s>, "."' % folder) in l][:1]
        moved = [i for i, l in enumerate(lines) if re.search(r"\blinkat\(", l) and names(l, path)]
    if not made or len(moved) != 1:
        print("%s: temporary made %s, moved %d times" % (path, "once" if made else "never", len(moved)))
        continue
    for i in range(made[0] + 1, len(lines)):
        if i != moved[0] and (names(lines[i], path) or names(lines[i], temporary)):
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
  expect_eq "$(asked unnamed d/n1 d/n2 d/n3 f)" "" \
    "new files, $mode: made without a name and linked, nothing asks for them by name around it"
  expect_eq "$(grep -c 'capget(' trace)" 1 "new files, $mode: the process's rights are asked for once"

  size=$((size + 1000))
  head -c "$size" /dev/urandom >m/f
  touch -d "@$((1500000000 + size))" m/f
  engine "changed, $mode" "${words[@]}"
  expect_eq "$rc" 0 "a changed file, $mode: $(tail -1 "out.changed, $mode")"
  expect "a changed file, $mode: backed up" cmp m/f s/f
  expect_eq "$(asked named f)" "" "a changed file, $mode: nothing asks for it by name around its move"
  expect_eq "$(stray s)" "" "$mode: no temporary is left"
done
exit 0
