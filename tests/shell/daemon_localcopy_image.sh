#!/bin/bash
# A data-volume task with a local copy, run by the daemon with the real
# engine to Apache over TLS with Basic authentication: the 32 MiB raw file
# <dir>/E: becomes the image <dir>/E.vhdx below "VOLUME" on Apache and in the
# local copy, each the same disk as the raw file (qemu-img compare) and a
# sound VHDX (qemu-img check); with the format changed to "vhd" (daemon
# restarted) both copies are VHD images of the same disk (opened with
# force_size_calc=current_size), and the job ends with the engine's warning
# that the manifest was the other image's.
. "$(dirname "$0")/jobmanager/cloud.sh"
command -v qemu-img >/dev/null || skip "no qemu-img (qemu-utils)"

need_no_daemon
cloud_home
RAW=$WORK/img/E:
PREFIX=$WORK/Backup
mkdir -p "$WORK/img" "$PREFIX"
head -c $((32 << 20)) /dev/urandom >"$RAW"
image_job() { cloud_config "$(cloud_job J1 2 "$(copy_task "$RAW" datavolume "$PREFIX" "format: $1")")"; }
# same_disk FORMAT IMAGE WHAT: the image holds the raw file's disk.
same_disk() {
  local out
  [ -f "$2" ] || fail "no $3 at $2"
  if [ "$1" = vhd ]; then
    out=$(qemu-img compare --image-opts "driver=raw,file.filename=$RAW" \
      "driver=vpc,force_size_calc=current_size,file.filename=$2" 2>&1) || fail "qemu-img compare of $3: $out"
  else
    out=$(qemu-img compare -f raw -F "$1" "$RAW" "$2" 2>&1) || fail "qemu-img compare of $3: $out"
    check=$(qemu-img check -f "$1" "$2" 2>&1) || fail "qemu-img check of $3: $check"
    grep -q '^No errors were found on the image.$' <<<"$check" || fail "qemu-img check of $3: $check"
  fi
  expect_eq "$out" "Images are identical." "qemu-img compare of $3"
}

for format in vhdx vhd; do
  image_job $format
  rm -f "$TOVRI_HOME"/Logs/ktest-*.log
  start_daemon
  sync_now_and_wait
  # The vhd run follows the vhdx one into another image: the engine warns
  # that the source's manifest was made for the vhdx image, and the task's
  # warning makes the job's.
  want="2 0"
  [ $format = vhdx ] || want="2 1"
  expect_eq "$run_state" "$want" "$format run: job state and error ($(task_records | tr '\n' ';'))"
  [ $format = vhdx ] || expect "the warning is the manifest's" wait_until 120 eval \
    'cat "$TOVRI_HOME"/Logs/cust-*.log | grep "Could not read the manifest .* not https://.*/E.vhdx" >/dev/null'
  same_disk $format "$(remote "/VOLUME$WORK/img/E.$format")" "Apache's $format image"
  same_disk $format "$PREFIX/SYNC_LOCAL/studio-7/VOLUME$WORK/img/E.$format" "the local $format image"
  [ -z "$(find "$PREFIX" -name '*_InProgress')" ] || fail "an in-progress folder is left ($format)"
  stop_daemon
done
echo ok
