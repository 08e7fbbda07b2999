#!/usr/bin/python3
# A stand-in engine for the job runner's shell tests. Records, in
# $OUT/rec.<pid>: its arguments, its open descriptors, the mode of an
# argument file named by "--config_file PATH" (and a copy of that file in
# $OUT/argfile.<pid>) and every environment entry that begins with "--".
# Sleeps $HOLD seconds, then exits with $CODE.
import os, shutil, sys, time

out = os.environ["OUT"]
fds = []
for name in os.listdir("/proc/self/fd"):
    try:
        os.readlink("/proc/self/fd/" + name)
    except OSError:
        continue  # the listing's own descriptor
    fds.append(int(name))
pid = os.getpid()
with open(f"{out}/rec.{pid}", "w") as f:
    f.write("argv " + "|".join(sys.argv) + "\n")
    f.write("fds " + " ".join(str(x) for x in sorted(fds)) + "\n")
    if len(sys.argv) == 3 and sys.argv[1] == "--config_file":
        f.write("file " + sys.argv[2] + "\n")
        f.write("mode %o\n" % (os.stat(sys.argv[2]).st_mode & 0o777))
        shutil.copy(sys.argv[2], f"{out}/argfile.{pid}")
    for key, value in os.environ.items():
        if key.startswith("--"):
            f.write("env " + key + "=" + value + "\n")
time.sleep(float(os.environ.get("HOLD", "0")))
sys.exit(int(os.environ.get("CODE", "0")))
