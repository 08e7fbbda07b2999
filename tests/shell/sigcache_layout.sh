#!/bin/bash
# The per-source cache layout through test-tool: the eleven locations of the
# documented example under a scratch cache path, an old layout moved into the
# cache volume, the whole-drive image rename with the modifier img, and a
# source that climbs out with "..".
. "$(dirname "$0")/lib.sh"

c=$WORK/c
out=$($TT sourcecache "$c" "" vol1 /Users/user/Documents "" "")
pattern="^CacheLocation=$c/vol1
ManifestLocation=$c/vol1/manifest
ManifestBasename=%2fUsers%2fuser%2fDocuments
ManifestObsoleteBasename=
SubfileLocation=$c/vol1/subfile/Users/user/Documents
SubfileLocationAsVolume=$c/vol1/subfile/Users/user/Documents
SubfileTempLocation=$c/vol1/subfile_temp-([0-9]+)/Users/user/Documents
SubfileTempInfixParanoia=subfile_temp-([0-9]+)
ChangesLocation=$c/vol1/change/Users/user/Documents
SqllogStagingLocation=$c/vol1/sqllog
VmxStagingLocation=$c/vol1/vmxstage\$"
[[ "$out" =~ $pattern ]] || fail "layout of the example: $out"
expect_eq "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}" "one process id in both"
expect_eq "$(stat -c %a "$c")" 700 "mode of a new cache root"

# An old layout (no volume folder) moves into the volume; staging stays.
v=$WORK/v
mkdir -p "$v"/subfile/data "$v"/change/data "$v"/manifest "$v"/sqllog
echo s > "$v"/subfile/data/f; echo m > "$v"/manifest/%2fdata_current.txt
before=$(cd "$v" && find subfile change manifest | sort)
$TT sourcecache "$v" "" vol2 /data "" "" | grep -qx "CacheLocation=$v/vol2" || fail "cache location in the volume"
expect_eq "$(cd "$v/vol2" && find subfile change manifest | sort)" "$before" "moved into the volume"
[ -d "$v/sqllog" ] && [ ! -e "$v/subfile" ] || fail "what stays and what moves"

# Modifier img: x_drive.vhd becomes x_drive.img.
d=$WORK/d
mkdir -p "$d"/subfile/vm && echo sig > "$d"/subfile/vm/x_drive.vhd
$TT sourcecache "$d" "" "" /vm/x_drive "" img | grep -qx "SubfileLocationAsVolume=$d/subfile/vm/x_drive.img" ||
  fail "whole-drive location"
[ ! -e "$d"/subfile/vm/x_drive.vhd ] && cmp -s <(echo sig) "$d"/subfile/vm/x_drive.img || fail "image rename"

# A source with "..": no signature, temporary or change location.
out=$($TT sourcecache "$d" "" "" /data/../../etc "" "")
for name in SubfileLocation SubfileLocationAsVolume SubfileTempLocation ChangesLocation; do
  grep -qx "$name=" <<<"$out" || fail "$name of a source with ..: $out"
done
grep -qx "ManifestLocation=$d/manifest" <<<"$out" || fail "manifest location stays"
