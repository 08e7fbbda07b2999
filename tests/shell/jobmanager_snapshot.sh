# The restore-point request of a staged job, read with jq: the sources by
# kind in ascending order, the job id cut to 36 characters, the retry flag,
# trimmed properties, escaped descriptions, the location from the
# destination prefix on, severities; a task that failed, or that ended with
# errors without transferring data, is left out; with no qualifying source
# no request is made.
. "$(dirname "$0")/lib.sh"
command -v jq >/dev/null || skip "no jq"
use_app_dir
export TOVRI_HOME=$WORK/home
mkdir -p "$TOVRI_HOME"
HASH=J_123456789012345678901234567890_1700000000
"$TT" snapshot --retry 1 --job-hash $HASH \
  'docs|datasource|2|0|1024|http://u:Pw-Snap-1@h/backup/v/docs|task_type_id:10, data_description : My Docs ,loose,data_id:x' \
  'empty|datasource|2|2|0|http://h/v/empty|task_type_id:10' \
  'failed|datasource|5|2|9|http://h/v/failed|task_type_id:10' \
  'vol|datavolume|2|2|10|http://h/v/vol/|task_type_id:19,data_description:C:' >"$WORK/body"
jq -e . "$WORK/body" >/dev/null || fail "not JSON: $(cat "$WORK/body")"
q() { jq -r "$1" "$WORK/body"; }
expect_eq "$(q .job_id)" "${HASH:0:36}" "job_id"
expect_eq "$(q .job_hashid)" "$HASH" "job_hashid"
expect_eq "$(q .retry_attempt)" true "retry_attempt"
expect_eq "$(q '.postsync_snapshot_volumes | keys | join(",")')" "datasource,datavolume" "kinds"
expect_eq "$(q '.postsync_snapshot_volumes.datasource | length')" 1 "datasource entries"
expect_eq "$(q '.postsync_snapshot_volumes.datasource[0] | keys_unsorted | join(",")')" \
  "task_type_id,data_id,data_location,data_description,severity" "entry members"
expect_eq "$(q '.postsync_snapshot_volumes.datasource[0].data_id')" d-docs "data_id"
expect_eq "$(q '.postsync_snapshot_volumes.datasource[0].data_location')" /v/docs "data_location"
expect_eq "$(q '.postsync_snapshot_volumes.datasource[0].data_description')" "My%20Docs" "description"
expect_eq "$(q '.postsync_snapshot_volumes.datavolume[0].severity')" ERROR "severity with data"
expect_eq "$(q '.postsync_snapshot_volumes.datavolume[0].data_description')" C "volume description"
! grep -q Pw-Snap-1 "$WORK/body" || fail "password in the request"

expect_eq "$("$TT" snapshot --retry 0 'x|datasource|5|2|0|http://h/v/x|')" "no request" "all disqualified"
echo ok
