#!/bin/bash
# Cache locations as the management server gives them ("cache_location",
# "obs_cache_location" of a sync task, a cache removal's location, a cache
# move's new location): a relative one, one with "." or "..", and the
# system folders and what lies below them are refused, each with a notice
# naming the job, the task and the location, and the task is not planned.
# "/", another volume and no location at all (the default cache directory)
# are planned. Planning makes no folder anywhere: find lists the same before
# and after, also for the locations that are planned.
. "$(dirname "$0")/lib.sh"
use_app_dir
export TOVRI_HOME=$WORK/home
mkdir -p "$TOVRI_HOME" "$WORK/cwd"

refused=(/etc /usr relative/dir /etc/../.. /usr/local/share /bin /sbin /lib /lib64 /libx32/x /boot /dev /proc/1
  /sys /run/user ./x /srv/./x)
planned=(/ "$WORK/volume" /var/cache /srv/library)
{
  echo "- node_id: J"
  echo "  node_type: job"
  echo "  type: sync"
  echo "  host: dav.example"
  echo "  user: ann"
  echo "  pass: pw"
  echo "  child:"
  n=0
  task() {  # ID KEY VALUE
    n=$((n + 1))
    echo "    - node_id: $1"
    echo "      node_type: tasks"
    echo "      order: \"$n\""
    echo "      path: /data/$n"
    echo "      task_type: datasource"
    echo "      host: studio.example.com"
    [ -z "$2" ] || echo "      $2: \"$3\""
  }
  for i in "${!refused[@]}"; do task "r$i" cache_location "${refused[$i]}"; done
  for i in "${!planned[@]}"; do task "p$i" cache_location "${planned[$i]}"; done
  task default "" ""
  task obsolete obs_cache_location relative/old
} >"$WORK/job.yaml"
cat >"$WORK/remove.yaml" <<EOF
- node_id: RJ
  node_type: job
  type: RemoveCache
  child:
    - node_id: rm
      node_type: tasks
      path: /data/1
      cache_location: /etc/../etc
      cache_type: manage_manifest
      host: studio.example.com
EOF
cat >"$WORK/move.yaml" <<EOF
- node_id: MJ
  node_type: job
  type: MoveCache
  child:
    - node_id: mv
      node_type: tasks
      path: /data/1
      old_cache_location: $WORK/volume/TovriHarbor/cache
      new_cache_location: /usr/TovriHarbor/cache
EOF

# Where planning could make a folder: for each cache path the locations
# give (a relative one taken from the planner's working folder), its
# shallowest level that does not exist; what is there is listed.
watched() {
  local l p
  for l in "${refused[@]}" "${planned[@]}" relative/old; do
    case $l in /*) p=$l/TovriHarbor/cache ;; *) p=$WORK/cwd/$l/TovriHarbor/cache ;; esac
    while [ ! -e "$p" ] && [ ! -e "$(dirname "$p")" ]; do p=$(dirname "$p"); done
    echo "$p"
  done
  echo "$TOVRI_HOME/cache"
}
watched >"$WORK/watched"
listing() {
  local p
  while read -r p; do
    if [ -e "$p" ]; then find "$p"; else echo "absent $p"; fi
  done <"$WORK/watched"
}
listing >"$WORK/before"

plan() {  # NAME FILE
  (cd "$WORK/cwd" && "$TT" plan --stamp 1700000000 --set mode=sync --set sync_logs=false "$2") >"$WORK/$1.out" 2>&1 ||
    fail "plan $1: $(cat "$WORK/$1.out")"
}
plan sync "$WORK/job.yaml"
plan remove "$WORK/remove.yaml"
plan move "$WORK/move.yaml"

for i in "${!refused[@]}"; do
  l=${refused[$i]}
  case $l in
    /etc/../.. | relative/dir | ./x | /srv/./x) why="is not a clean absolute path" ;;
    *) why="lies in the system folder /$(cut -d/ -f2 <<<"$l")" ;;
  esac
  expect --show "$WORK/sync.out" "$l: refused, with the job, the task and the location" \
    grep -qxF "event 386: J | r$i | the cache location \"$l\" $why" "$WORK/sync.out"
  expect --show "$WORK/sync.out" "$l: its task is not planned" ! grep -qP "\tr$i\t" "$WORK/sync.out"
done
for i in "${!planned[@]}"; do
  expect --show "$WORK/sync.out" "${planned[$i]}: planned" grep -qP "^\d+\texe\tp$i\t" "$WORK/sync.out"
done
expect --show "$WORK/sync.out" "no location: planned" grep -qP "^\d+\texe\tdefault\t" "$WORK/sync.out"
expect --show "$WORK/sync.out" "a relative obsolete location: refused" grep -qxF \
  'event 386: J | obsolete | the obsolete cache location "relative/old" is not a clean absolute path' "$WORK/sync.out"
expect --show "$WORK/remove.out" "a removal at /etc/../etc: refused" grep -qxF \
  'event 386: RJ | rm | the cache location "/etc/../etc" is not a clean absolute path' "$WORK/remove.out"
expect --show "$WORK/remove.out" "the removal is not planned" ! grep -q "remove_cache" "$WORK/remove.out"
expect --show "$WORK/move.out" "a move into /usr: refused" grep -qxF \
  'event 386: MJ | mv | the new cache location lies in the system folder /usr' "$WORK/move.out"

listing >"$WORK/after"
expect --show "$WORK/after" "planning made no folder" diff "$WORK/before" "$WORK/after"
# A broken build may have made folders in system places: what was not
# there before goes again (empty folders only).
while read -r p; do
  { grep -qxF "absent $p" "$WORK/before" && [ -d "$p" ] && find "$p" -depth -type d -empty -delete; } 2>/dev/null || true
done <"$WORK/watched"
echo ok
