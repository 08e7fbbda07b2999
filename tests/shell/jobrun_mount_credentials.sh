# A "map" task for a share URL with a password, through test-tool jobrun with
# a recording mount program: the program gets the URL without user and
# password and "-o credentials=FILE", a file of mode 0600 in the private
# folder (escapes of the URL undone), removed once the program has ended.
# Another local user reading the program's command line under /proc while it
# runs sees no password. A password with a line break is refused, and so is
# one with a "/" before its "@" (where it ends cannot be told from a path's
# "@"), with a notice that says why: it used to reach the program whole.
# A table of share sources, also written without "://" ("//u:pw@srv/share",
# "u:pw@srv:/export", a scheme with one "/" or none): a password is taken
# into the file or the source refused with its reason, and no password's text
# is in the program's arguments, in the run's lines or in test-tool mask; an
# NFS source without credentials is mounted as it is, also where its path
# holds an "@" (HOST:/PATH, a home folder named user@domain). A password
# whose source the task's line cuts, at a blank before a word that is no
# option, one that looks like an option or a letter group, or at a quote
# closed before the password ends (also one a backslash or the scanner's
# escape was meant to keep open), is refused with its reason and no program
# run (its blank written %20, its quote %22, reaches the file whole); so is
# a source whose user and path cannot be told apart, with advice that works.
# test-tool mask masks the whole password of each such line.
. "$(dirname "$0")/lib.sh"

need_other_user
use_app_dir
export TOVRI_HOME=$WORK/home
export MOUNT_LOG=$WORK/mounts.log
ln -s "$SRC/tests/shell/jobrun/record_mount.sh" "$WORK/mount"
run() { "$TT" jobrun --set mount_program="$WORK/mount" "$@"; }

: > "$MOUNT_LOG"
got=$(MOUNT_SPY=$WORK/spied run "w map -- x --host=https://u%40corp:Hidden%2577@srv/share --target=/mnt/tw --fs=davfs")
grep -q "^TaskState .* state=2 .*task_hashid=w " <<<"$got" || fail "map task not COMPLETED: $got"
grep -qx 'EVENT 212 Mounted target /mnt/tw for remote path https://u%40corp:XXX@srv/share' <<<"$got" || fail "masked share: $got"
expect "no password in the output" ! grep -q Hidden <<<"$got"
expect_eq "$(sed -n 1p "$MOUNT_LOG" | sed 's/credentials=[^|]*/credentials=FILE/')" \
  "mount|-t|davfs|-o|credentials=FILE|--|https://srv/share|/mnt/tw" "arguments without user and password"
IFS='|' read -r _ file mode owner content < <(sed -n 2p "$MOUNT_LOG")
expect_eq "$mode $owner" "600 $(id -un)" "credentials file private to the program's user"
expect_eq "$content" "username=u@corp;password=Hidden%77;" "credentials file content"
expect_eq "$(dirname "$file")" "$("$TT" dirs private)" "credentials file in the private folder"
expect "credentials file removed after the mount" test ! -e "$file"
expect_eq "$(grep -c 'srv/share' "$WORK/spied")" 1 "the other user read the command line: $(cat "$WORK/spied")"
expect "the other user sees no password" ! grep -q Hidden "$WORK/spied"

: > "$MOUNT_LOG"
got=$(run "n map -- x --host=https://u:a%0Ab@srv/share --target=/mnt/tn")
grep -q "^TaskState error=1 .* state=5 .*task_hashid=n " <<<"$got" || fail "line break in a password not refused: $got"
expect_eq "$(cat "$MOUNT_LOG")" "" "no program run for a password with a line break"
expect "no credentials file left" test -z "$(find "$TOVRI_HOME" -name 'mount-credentials-*')"
: > "$MOUNT_LOG"
run "s map -- x --host=smb://u:Hid/den@srv/share --target=/mnt/ts" >"$WORK/got"
expect --show "$WORK/got" "a \"/\" before the \"@\": the map task fails" \
  grep -q "^TaskState error=1 .* state=5 .*task_hashid=s " "$WORK/got"
expect --show "$WORK/got" "a \"/\" before the \"@\": the refusal says why" grep -qF \
  'Refused mount source: a "/" comes before its last "@", so where its user and password end cannot be told' \
  "$WORK/got"
expect_eq "$(cat "$MOUNT_LOG")" "" "a \"/\" before the \"@\": no program run"
expect "a \"/\" before the \"@\": no password in the output" ! grep -q Hid "$WORK/got"

# SOURCE, TYPE, PASSWORD (the parts looked for, blank-separated), the
# program's arguments after "mount|-t|TYPE|" (credentials=FILE for the file's
# name) or "refused: REASON'S START", the credentials file's content, the
# share as the mount notice shows it
inDoubt='Refused mount source: a "/" comes before its last "@"'
twoColons='Refused mount source: its user and password begin it and hold two ":"'
cut='Refused mount source: a blank cuts it, so its password would not reach the credentials file whole (a blank of the password is written %20)'
quote='Refused mount source: a double quote ends it early, so its password would not reach the credentials file whole (a double quote of the password is written %22, a blank %20)'
while IFS=, read -r source type password args content shown; do
  : > "$MOUNT_LOG"
  "$TT" jobrun --set mount_program="$WORK/mount" "t map -- x --host=$source --target=/mnt/tt --fs=$type" \
    >"$WORK/got" 2>&1 || true
  recorded=$(sed -n 1p "$MOUNT_LOG" | sed 's/credentials=[^|]*/credentials=FILE/')
  if [ "${args#refused: }" != "$args" ]; then
    expect_eq "$recorded" "" "$source: refused, no program run"
    expect --show "$WORK/got" "$source: the map task fails" \
      grep -q "^TaskState error=1 .* state=5 .*task_hashid=t " "$WORK/got"
    expect --show "$WORK/got" "$source: the refusal says why" grep -qF -- "${args#refused: }" "$WORK/got"
  else
    expect_eq "$recorded" "mount|-t|$type|$args" "$source: the program's arguments"
    expect_eq "$(sed -n 's/^credentials|[^|]*|[^|]*|[^|]*|//p' "$MOUNT_LOG")" "$content" "$source: credentials file"
    expect --show "$WORK/got" "$source: mount notice [$shown]" \
      grep -qxF "EVENT 212 Mounted target /mnt/tt for remote path $shown" "$WORK/got"
  fi
  # each part of a password with blanks
  for piece in $password; do
    expect "$source: no \"$piece\" in the arguments" ! grep -qF -- "$piece" <<<"$recorded"
    expect --show "$WORK/got" "$source: no \"$piece\" in the run's lines" ! grep -qF -- "$piece" "$WORK/got"
    # the line as the task writes it, and with a quote opening the option
    for masked in "$("$TT" mask x "--host=$source" --fs=cifs)" \
      "$("$TT" mask "t map -- x --host=$source --target=/mnt/tt --fs=$type")" \
      "$("$TT" mask x "\"--host=$source\"" --fs=cifs)"; do
      expect "$source: no \"$piece\" in test-tool mask: $masked" ! grep -qF -- "$piece" <<<"$masked"
    done
  done
done <<TABLE
smb://u:Sec0x@srv/share,cifs,Sec0x,-o|credentials=FILE|--|smb://srv/share|/mnt/tt,username=u;password=Sec0x;,smb://u:XXX@srv/share
//u:Sec1x@srv/share,cifs,Sec1x,-o|credentials=FILE|--|//srv/share|/mnt/tt,username=u;password=Sec1x;,//u:XXX@srv/share
//u:Sec2x:y@srv/share,cifs,Sec2x:y,-o|credentials=FILE|--|//srv/share|/mnt/tt,username=u;password=Sec2x:y;,//u:XXX@srv/share
u:Sec3x@srv/share,cifs,Sec3x,-o|credentials=FILE|--|srv/share|/mnt/tt,username=u;password=Sec3x;,u:XXX@srv/share
u:Sec4x@srv:/export,nfs,Sec4x,-o|credentials=FILE|--|srv:/export|/mnt/tt,username=u;password=Sec4x;,u:XXX@srv:/export
smb:/u:Sec5x@srv/share,cifs,Sec5x,refused: $inDoubt
smb:u:Sec6x@srv/share,cifs,Sec6x,refused: $twoColons
//u:Sec7x/y@srv/share,cifs,Sec7x/y,refused: $inDoubt
cifs://u:Sec8x@srv/share,cifs,Sec8x,-o|credentials=FILE|--|cifs://srv/share|/mnt/tt,username=u;password=Sec8x;,cifs://u:XXX@srv/share
nfs://u:Sec9x@srv/export,nfs,Sec9x,-o|credentials=FILE|--|nfs://srv/export|/mnt/tt,username=u;password=Sec9x;,nfs://u:XXX@srv/export
srv:/export,nfs,,--|srv:/export|/mnt/tt,,srv:/export
u@srv:/export,nfs,,--|u@srv:/export|/mnt/tt,,u@srv:/export
srv:/home/john@corp,nfs,,--|srv:/home/john@corp|/mnt/tt,,srv:/home/john@corp
u:/Sec10x@srv:/export,nfs,Sec10x,refused: $inDoubt
u:%2FSec11x@srv:/export,nfs,Sec11x,-o|credentials=FILE|--|srv:/export|/mnt/tt,username=u;password=/Sec11x;,u:XXX@srv:/export
//u:Qa1 Wb2@srv/share,cifs,Qa1 Wb2,refused: $cut
smb://u:Qc1 Wd2@srv/share,cifs,Qc1 Wd2,refused: $cut
//u:Qe1%20Wf2@srv/share,cifs,Qe1 Wf2,-o|credentials=FILE|--|//srv/share|/mnt/tt,username=u;password=Qe1 Wf2;,//u:XXX@srv/share
//u:Qg1 --x=Wh2@srv/share,cifs,Qg1 Wh2,refused: $cut
//u:Qg3 --target=Wh4@srv/share,cifs,Qg3 Wh4,refused: $cut
//u:Qi1 -Wj2@srv/share,cifs,Qi1 Wj2,refused: $cut
u:Qk1 --x=Wl2@srv:/export,nfs,Qk1 Wl2,refused: $cut
"//u:Qm1" Wn2@srv/share,cifs,Qm1 Wn2,refused: $quote
"//u:Qo1\" Wp2@srv/share",cifs,Qo1 Wp2,refused: $quote
"//u:Qs1\`" Wt2@srv/share",cifs,Qs1 Wt2,refused: $quote
//u:Qu1%22Wv2@srv/share,cifs,Qu1 Wv2,-o|credentials=FILE|--|//srv/share|/mnt/tt,username=u;password=Qu1"Wv2;,//u:XXX@srv/share
TABLE

# test-tool mask: a value cut by a blank before a word that is no option,
# one that looks like an option or a letter group, by a quote closed early,
# kept open neither by a backslash nor (in a shell's reading) by the
# scanner's escape: the whole of each source's password is masked.
while IFS='|' read -r line masked; do
  expect_eq "$("$TT" mask "$line")" "$masked" "test-tool mask [$line]"
done <<'MASKS'
x --host=//u:pa ss@srv/share --fs=cifs|x --host=//u:XXX@srv/share --fs=cifs
x --host=//u:pa -ss@srv/share --fs=cifs|x --host=//u:XXX@srv/share --fs=cifs
x --host=//u:pa --x=ss@srv/share --fs=cifs|x --host=//u:XXX@srv/share --fs=cifs
x --host //u:pa --x=ss@srv/share|x --host //u:XXX@srv/share
x --host=smb://u:pa --x=ss@srv/share|x --host=smb://u:XXX@srv/share
x --host=u:pa --x=ss@srv:/export --fs=nfs|x --host=u:XXX@srv:/export --fs=nfs
x "--host=//u:Pq7\" Rs8@srv/share" --fs=cifs|x "--host=//u:XXX@srv/share" --fs=cifs
t map -- x "--host=//u:Pq7`" Rs8@srv/share" --fs=cifs|t map -- x "--host=//u:XXX@srv/share" --fs=cifs
x --host="//u:Pq7" Rs8@srv/share --fs=cifs|x --host="//u:XXX@srv/share --fs=cifs
x --source="//u:Pw6\"Pw6b@srv/six" --type=cifs|x --source="//u:XXX@srv/six" --type=cifs
x --source="smb://u:Pw8\" Pw8b@srv/eight" --type=cifs|x --source="smb://u:XXX@srv/eight" --type=cifs
x --source="u:Pw9\" Pw9b@srv:/nine" --type=nfs|x --source="u:XXX@srv:/nine" --type=nfs
MASKS
echo ok
