#!/bin/bash
# The README's advice of "What a backup carries" for a run as root with the
# manifests of a user's runs, followed as written on a fresh cache that lies
# in the user's own folder (two folders of the user's above it): the cache
# as it is is refused with 27 and a line that names every folder to give to
# root, the cache's parents too; `chown -R root CACHE` alone leaves the
# parents named; once each folder named is root's the run ends 0 and gives
# the items their owners.
. "$(dirname "$0")/lib.sh"
need_other_user
ENGINE=$(other_user_copy TovriHarbor_Sync) || fail "could not copy the engine for another user"
NB=$(id -u nobody)

readme_section "What a backup carries"
tr '\n' ' ' <"$WORK/section" | tr -s ' ' >"$WORK/section.line"
expect "the README advises chown -R root CACHE" grep -qF '`chown -R root CACHE`' "$WORK/section.line"
expect "the README advises chown root for each folder above it" grep -qF '`chown root FOLDER`' "$WORK/section.line"
expect "the README quotes the refusal with the folders to give to root" grep -qF \
  '"refused cache path CACHE: cache folder FOLDER belongs to user UID, not to user 0 (to be made user 0'"'"'s: FOLDER, ..., CACHE and all it holds)"' \
  "$WORK/section.line"

TREE=$WORK/tree
mkdir -p "$TREE/d"
echo one >"$TREE/d/one"
echo theirs >"$TREE/theirs"
chown 1234:1234 "$TREE/theirs"
chmod -R a+rX "$TREE"
USER_HOME=$WORK/home
CACHE=$USER_HOME/.tovri/cache
BACKUP=$WORK/backup
mkdir -m 0700 "$USER_HOME" "$BACKUP"
chown nobody "$USER_HOME" "$BACKUP"

# The user's run makes the cache (and the folder above it) in its home.
rc=0
(cd "$WORK" && as_other_user env HOME="$USER_HOME" TOVRI_HOME="$USER_HOME" timeout 600 "$ENGINE" --disable_ipc \
  -m "$TREE/" -s "$BACKUP/" --manifest_mode input_output --cache_path "$CACHE") >"$WORK/user.out" 2>&1 || rc=$?
[ "$rc" = 11 ] || fail "the user's run ended with $rc: $(tail -20 "$WORK/user.out")"
[ "$(stat -c %u "$USER_HOME/.tovri" "$CACHE" | sort -u)" = "$NB" ] || fail "the user's run made no cache of its own"

# root_run NAME: the run as root with the user's cache; output in
# $WORK/NAME.out, exit code in $rc, the refusal's line in $refusal.
root_run() {
  rc=0
  timeout 600 "$BIN/TovriHarbor_Sync" --disable_ipc -m "$TREE/" -s "$BACKUP/" --manifest_mode input_output \
    --cache_path "$CACHE" >"$WORK/$1.out" 2>&1 || rc=$?
  refusal=$(grep -o "refused cache path $CACHE: .*" "$WORK/$1.out" | head -1 || true)
}
# The folders a refusal names as to be made root's, one a line.
named() { sed -n "s/.*(to be made user 0's: \(.*\) and all it holds).*/\1/p" <<<"$refusal" | sed 's/, /\n/g'; }

root_run as-is
expect_eq "$rc" 27 "the cache as it is: refused with 27"
expect_eq "$refusal" \
  "refused cache path $CACHE: cache folder $USER_HOME belongs to user $NB, not to user 0 (to be made user 0's: $USER_HOME, $USER_HOME/.tovri, $CACHE and all it holds)" \
  "the cache as it is: the refusal names the cache and each folder above it that is the user's"

chown -R root "$CACHE"
root_run cache-only
expect_eq "$rc" 27 "after chown -R root CACHE alone: still refused"
expect_eq "$(named | paste -sd' ')" "$USER_HOME $USER_HOME/.tovri $CACHE" \
  "after chown -R root CACHE alone: the parents are named, and the cache"

# The advice as the README gives it: chown root on each folder named.
named | while IFS= read -r folder; do chown root "$folder"; done
chown -R root "$CACHE"
root_run advised
expect --show "$WORK/advised.out" "with each folder named root's: the run ends 0" test "$rc" -eq 0
expect_eq "$(stat -c '%n %u:%g' "$BACKUP/theirs" "$BACKUP/d/one" | sed "s|$BACKUP/||" | paste -sd,)" \
  "theirs 1234:1234,d/one 0:0" "with each folder named root's: the items get their owners"
echo ok
