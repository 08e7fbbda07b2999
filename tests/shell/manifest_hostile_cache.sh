# A cache folder that another local user made or may change: the engine,
# running as root, neither reads nor writes manifests there. A link planted
# by that user under the name of the next manifest never makes the run write
# through it; the run stops at set-up with an error naming the folder. A
# private cache folder works as always.
. "$(dirname "$0")/lib.sh"

need_other_user
use_app_dir
export TOVRI_HOME=$WORK/home
mkdir -p "$TOVRI_HOME"
cd "$WORK"
mkdir -p m
echo a >m/a
echo precious >victim

run() {  # CACHE: the engine's output in $WORK/out, its exit code in $rc
  set +e
  "$BIN/TovriHarbor_Sync" --disable_ipc --master m --slave s --initdir --manifest_mode input_output \
    --cache_path "$1" >"$WORK/out" 2>&1
  rc=$?
  set -e
}

# A folder every user may write in (as /tmp is), where the other user has
# made the cache and its manifest folder and planted links to a root file.
mkdir -m 1777 shared
as_other_user mkdir -m 777 shared/cache shared/cache/manifest
for name in new current previous merge; do
  as_other_user ln -s "$WORK/victim" "shared/cache/manifest/m_$name.txt"
done
run shared/cache
expect_eq "$(cat victim)" precious "the file the links lead to is untouched"
expect --show out "set-up fails" test "$rc" = 27
expect --show out "the error names the folder and why" \
  grep -q "refused cache path .*shared/cache: cache folder .*shared/cache belongs to user $(id -u nobody)" out
expect "the planted links are left as they are" test -L shared/cache/manifest/m_new.txt
expect "nothing copied" test ! -e s/a

# The cache root is root's, but the manifest folder in it was made by the
# other user while the root was open to everyone.
# (Made here as root, then given to that user.)
mkdir -m 700 own own/manifest
ln -s "$WORK/victim" own/manifest/m_new.txt
chown -h nobody own/manifest own/manifest/m_new.txt
run own
expect_eq "$(cat victim)" precious "a manifest folder of the other user: untouched"
expect --show out "a manifest folder of the other user: refused" test "$rc" = 27
expect --show out "its error" grep -q "cache folder .*own/manifest belongs to user $(id -u nobody)" out

# Writable by the group: refused as well.
rm -rf own && mkdir -m 770 own
run own
expect --show out "a cache folder the group may change: refused" test "$rc" = 27
expect --show out "its error" grep -q "cache folder .*own may be changed by other users (mode 0770)" out

# A private cache: the run completes and writes its manifest there.
rm -rf own s
run own
expect --show out "a private cache folder works" test "$rc" = 0
expect_eq "$(stat -c '%U %a' own/manifest own/manifest/m_current.txt | tr '\n' ' ')" "root 700 root 600 " \
  "manifest folder and file"
echo ok
