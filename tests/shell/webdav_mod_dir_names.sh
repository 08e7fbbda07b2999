#!/bin/bash
# Apache as Debian configures it loads mod_dir, which answers a folder asked
# for without its final "/" with a 301 to its path with one, written its own
# way: the engine asks for a root folder "a:b" as /dav/b/a%3ab and is sent
# to /dav/b/a:b/. Such a root is the folder itself, whatever a name of it
# holds but "/", "?", "#" and "%": a restore from it and a backup into it,
# however the URL writes it (bare, escaped, with its final "/"), end 0 and
# carry the folder whole. Root folders whose names hold ":", "@", ";", "+"
# or a blank are those whose redirects differ only in such a character.
. "$(dirname "$0")/lib.sh"
need_dav_apache
ENGINE=$BIN/TovriHarbor_Sync
export TOVRI_HOME=$WORK/home
mkdir -p -m 0700 "$TOVRI_HOME"
start_dav_apache --mod-dir
engine() {
  timeout 120 "$ENGINE" --disable_ipc --initdir --cache_path "$WORK/cache" --max_retries 0 --disable_retry_delay \
    "$@" >"$WORK/out" 2>&1
}
# The backup of a tree whose folders bear such names.
mkdir -p "$WORK/m"
for d in 'a:b' 'e+f;g@h' 'sp ace' 'x?y' 'h#h' 'p%q' 'é'; do
  mkdir -p "$WORK/m/$d/in:ner"
  echo "$d" >"$WORK/m/$d/f:1"
  echo "$d inner" >"$WORK/m/$d/in:ner/g;2"
done
status=0
engine -m "$WORK/m" -s "${DAV_URL}b/" || status=$?
expect --show "$WORK/out" "the backup ends 0" [ "$status" = 0 ]

# folder | the root as the URL writes it
while IFS='|' read -r folder root; do
  [ -n "$folder" ] || continue
  rm -rf "$WORK/r" "$WORK/cache"
  mkdir "$WORK/r"
  status=0
  engine --restore -m "${DAV_URL}b/$root" -s "$WORK/r" || status=$?
  expect --show "$WORK/out" "restore of $root: ends 0" [ "$status" = 0 ]
  expect "restore of $root: the folder is restored whole" diff -r "$WORK/m/$folder" "$WORK/r"
  status=0
  engine -m "$WORK/m/$folder" -s "${DAV_URL}b/$root" || status=$?
  expect --show "$WORK/out" "backup into $root: ends 0" [ "$status" = 0 ]
  expect --show "$WORK/out" "backup into $root: nothing to copy" grep -q 'Sync complete: .* 0 synced, 0 deleted' "$WORK/out"
done <<'TABLE'
a:b|a:b
a:b|a:b/
a:b|a%3Ab
a:b|a%3ab/
e+f;g@h|e+f;g@h
e+f;g@h|e%2Bf%3Bg%40h
sp ace|sp%20ace
x?y|x%3Fy
h#h|h%23h
p%q|p%25q
é|%C3%A9
TABLE
# (the server's log writes the paths it was asked for unescaped)
expect --show "$DAV_LOG" "the server redirected such a root asked for without its final \"/\"" \
  grep -q '^PROPFIND /dav/b/a:b 301 ' "$DAV_LOG"
