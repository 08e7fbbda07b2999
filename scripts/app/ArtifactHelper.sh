#!/bin/sh
# STAND-IN for the artifact helper that the cleanup task of a job runs over
# the local log directory: it checks its one argument, the log directory
# ("--logdir DIR" or "--logdir=DIR"), and changes nothing. Exit 0 when the
# directory exists, 2 on a missing or wrong argument. The pieces that the job
# runner adds to every task's command line ("--jobid", "--sessionid",
# "--log_stdout") are accepted and ignored.
logdir=
while [ $# -gt 0 ]; do
  case $1 in
    --logdir=*) logdir=${1#--logdir=} ;;
    --logdir) shift; logdir=${1-} ;;
    --jobid=* | --sessionid=* | --log_stdout=*) ;;
    --jobid | --sessionid | --log_stdout) shift ;;
    *) echo "ArtifactHelper.sh: unknown argument: $1" >&2; exit 2 ;;
  esac
  [ $# -gt 0 ] && shift
done
if [ -z "$logdir" ]; then
  echo "ArtifactHelper.sh: no log directory given (--logdir DIR)" >&2
  exit 2
fi
if [ ! -d "$logdir" ]; then
  echo "ArtifactHelper.sh: not a directory: $logdir" >&2
  exit 2
fi
exit 0
