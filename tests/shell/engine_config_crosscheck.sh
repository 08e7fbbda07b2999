#!/bin/bash
# The configuration's conversions against independent tools: periodic values
# against Python's zlib.crc32, sizes against numfmt --from=iec, dates against
# date -d, conditional rewrites against GNU sed.
. "$(dirname "$0")/lib.sh"

setting() { grep "^$1=" | head -n 1 | cut -d= -f2-; }
run() { $TT engine-config -m /src -s /dst "$@" 2>/dev/null; }

# Periodic values: staggered by the standard CRC-32 of the path.
python3 - "$TT" <<'PY'
import random, subprocess, sys, zlib
tt = sys.argv[1]
rng = random.Random(7)
paths = ["".join(rng.choice("abcXYZ09/._- é") for _ in range(rng.randint(1, 30))).strip() or "p" for _ in range(40)]
for spec, interval, blackout, randomize in [("7", 7, 0, True), ("interval=13,blackout=20", 13, 20, True),
                                             ("5,no_randomize", 5, 0, False), ("4294967295", 4294967295, 0, True)]:
    for run in (0, 3, 19, 20, 21, 1000, 4294967294):
        out = subprocess.run([tt, "engine-periodic", spec, str(run)] + paths, check=True, capture_output=True,
                             text=True).stdout.splitlines()
        for path, line in zip(paths, out):
            shown, match, crc = line.split("\t")
            assert shown == path and int(crc) == zlib.crc32(path.encode()), (path, crc)
            h = zlib.crc32(path.encode()) if randomize else interval
            want = not (blackout and blackout >= run) and run % interval == h % interval
            assert int(match) == want, (spec, run, path)
PY

# Sizes: units of 1024.
for size in 1K 64K 1M 10M 100M; do
  want=$(numfmt --from=iec "$size")
  for form in "$size" "${size,,}" "${size}B" "${size,,}b"; do
    expect_eq "$(run --buffer_size "$form" | setting ReadWriteBufferSize)" "$want" "buffer_size $form"
  done
done
for size in 3G 5T 8191T 0K 12345K; do
  expect_eq "$(run --subfile_maxsize "$size" | setting SubfileMaximumFileSize)" "$(numfmt --from=iec "$size")" \
    "subfile_maxsize $size"
done

# Dates: local midnight of YYYYMMDD, also where the day rolls over.
export TZ=UTC
[ -e /usr/share/zoneinfo/Europe/Berlin ] && export TZ=Europe/Berlin
for d in 20200101 20240229 19991231 20170331 20210704; do
  want=$(date -d "${d:0:4}-${d:4:2}-${d:6:2} 00:00:00" +%s)
  expect_eq "$(run --max_age "$d" | setting MaxFileAgeToInclude)" "$want" "max_age $d"
done
expect_eq "$(run --min_age 20170230 | setting MinFileAgeToInclude)" "$(date -d '2017-03-02 00:00:00' +%s)" \
  "min_age 20170230 rolls over"
# Days: the start-up time minus n days.
before=$(date +%s)
got=$(run --max_age 30 | setting MaxFileAgeToInclude)
after=$(date +%s)
[ "$got" -ge $((before - 30 * 86400)) ] && [ "$got" -le $((after - 30 * 86400)) ] || fail "max_age 30: $got"

# Conditional rewrites: POSIX basic expressions, sed's replacement rules.
while IFS=$'\t' read -r sub input; do
  [ -z "$sub" ] && continue
  want=$(printf '%s\n' "$input" | sed -e "$sub")
  got=$(run --cache_path "$input" --condition c --option_conditional 'option=cache_path,condition=c,action=regex' \
        --option_conditional_value "$sub" | setting CachePath)
  expect_eq "$got" "$want" "sed $sub on $input"
done <<'TABLE'
s/old/new/	/var/old/cache/old
s/old/new/g	/var/old/cache/old
s|/var/\([a-z]*\)/|/srv/\1-x/|	/var/cache/tovri
s/[0-9][0-9]*/<&>/g	/disk12/part3/x45
s|^/home|/Users|	/home/ann/home
s/e\{2,\}/E/g	/seeeeen/beet/be
s/\(.\)\(.\)/\2\1/	/abcdef
s/a*/X/g	baaac
s/.$//	/trailing/
s/[[:upper:]]/_/g	/Mixed/CASE/path
s/x/\&lit/	/axb
TABLE
