#!/bin/bash
# The helper of a job's local copy, run by the daemon's local-copy tasks
# around the sync of the copy (arguments as separate words, flags with one
# "-"):
#
#   -c prepare -t IN_PROGRESS -m OLD_IN_PROGRESS
#       (safe copy) empties IN_PROGRESS, or makes it, and removes
#       OLD_IN_PROGRESS (the in-progress folder of the older layout);
#   -c prepare -s SOURCE -t DESTINATION -m OLD_DESTINATION
#       (copy written in place) makes the folder DESTINATION lies in, and
#       renames OLD_DESTINATION to DESTINATION when only the former exists;
#   -c makeCurrent -s IN_PROGRESS_PATH -t FOLDER -n NAME
#       moves FOLDER/NAME aside, renames IN_PROGRESS_PATH to FOLDER/NAME and
#       removes the old copy; on a failure the old copy is put back, so a
#       current copy always exists;
#   -c cleanup -t IN_PROGRESS
#       removes IN_PROGRESS.
#
# Every folder operand (all but SOURCE and NAME) is an absolute path without
# "." or ".." components that lies in PREFIX/SYNC_LOCAL (PREFIX/TovriLocal
# for -m), where PREFIX is an existing folder: a missing PREFIX is a disk
# that is not mounted, and the copy must not fill the disk below it. No
# existing level from SYNC_LOCAL (TovriLocal) down may be a symbolic link.
# The folder that "prepare" (safe) empties and "cleanup" removes must be an
# in-progress folder (its name ends in "_InProgress"); NAME is one folder
# level, and FOLDER/NAME must not contain IN_PROGRESS_PATH.
#
# The words the daemon adds to every task ("-jobid", "-sessionid",
# "-log_stdout", each with a value) are ignored.
# Exit status: 0 done; 1 failed (a file operation failed); 2 refused (bad
# arguments or operands: nothing was changed).
set -u

refuse() {
  echo "LocalCopyHelper.sh: refused: $*" >&2
  exit 2
}
failed() {
  echo "LocalCopyHelper.sh: failed: $*" >&2
  exit 1
}

command= source= target= moved= name=
have_s= have_t= have_m= have_n=
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || refuse "$1 has no value"
  case $1 in
    -c) command=$2 ;;
    -s) source=$2 have_s=1 ;;
    -t) target=$2 have_t=1 ;;
    -m) moved=$2 have_m=1 ;;
    -n) name=$2 have_n=1 ;;
    -jobid | -sessionid | -log_stdout) ;;
    *) refuse "unknown argument $1" ;;
  esac
  shift 2
done

# check_folder VALUE ROOT: VALUE lies in PREFIX/ROOT as described above.
check_folder() {
  local value=$1 root=$2 rest component at= base= found=
  case $value in
    /*) ;;
    *) refuse "$value is not an absolute path" ;;
  esac
  case $value in
    *$'\n'*) refuse "a path holds a line break" ;;
  esac
  rest=${value#/}
  while [ -n "$rest" ]; do
    component=${rest%%/*}
    if [ "$component" = "$rest" ]; then rest=; else rest=${rest#*/}; fi
    [ -n "$component" ] || continue
    case $component in
      . | ..) refuse "$value holds \"$component\"" ;;
    esac
    if [ -z "$found" ] && [ "$component" = "$root" ]; then
      found=1
      base=$at
    fi
    at=$at/$component
    if [ -n "$found" ] && [ -L "$at" ]; then refuse "$at is a symbolic link"; fi
  done
  [ -n "$found" ] || refuse "$value does not lie in a $root folder"
  [ -d "${base:-/}" ] || refuse "the folder ${base:-/} of $value does not exist (a disk not mounted?)"
}

# check_in_progress VALUE: the folder's name ends in "_InProgress".
check_in_progress() {
  local last=${1%/}
  last=${last##*/}
  case $last in
    ?*_InProgress) ;;
    *) refuse "$1 is not an in-progress folder" ;;
  esac
}

case $command in
  prepare)
    if [ -n "$have_s" ]; then
      [ -n "$have_t" ] && [ -n "$have_m" ] || refuse "prepare -s needs -t and -m"
      [ -z "$have_n" ] || refuse "prepare takes no -n"
      check_folder "$target" SYNC_LOCAL
      check_folder "$moved" TovriLocal
      parent=$(dirname -- "$target")
      mkdir -p -- "$parent" || failed "cannot make $parent"
      if [ ! -e "$target" ] && [ ! -L "$target" ] && [ -e "$moved" ]; then
        mv -- "$moved" "$target" || failed "cannot rename $moved to $target"
      fi
    else
      [ -n "$have_t" ] && [ -n "$have_m" ] || refuse "prepare needs -t and -m"
      [ -z "$have_n" ] || refuse "prepare takes no -n"
      check_folder "$target" SYNC_LOCAL
      check_folder "$moved" TovriLocal
      check_in_progress "$target"
      check_in_progress "$moved"
      if [ -d "$target" ]; then
        find "$target" -mindepth 1 -maxdepth 1 -exec rm -rf -- {} + || failed "cannot empty $target"
      else
        [ ! -e "$target" ] || failed "$target is not a folder"
        mkdir -p -- "$target" || failed "cannot make $target"
      fi
      rm -rf -- "$moved" || failed "cannot remove $moved"
    fi
    ;;
  makeCurrent)
    [ -n "$have_s" ] && [ -n "$have_t" ] && [ -n "$have_n" ] || refuse "makeCurrent needs -s, -t and -n"
    [ -z "$have_m" ] || refuse "makeCurrent takes no -m"
    case $name in
      "" | . | .. | */*) refuse "the name \"$name\" is not one folder level" ;;
    esac
    check_folder "$source" SYNC_LOCAL
    check_folder "$target" SYNC_LOCAL
    current=${target%/}/$name
    check_folder "$current" SYNC_LOCAL
    case ${source%/}/ in
      "$current"/*) refuse "$current contains $source" ;;
    esac
    [ -e "$source" ] || failed "$source does not exist"
    mkdir -p -- "$target" || failed "cannot make $target"
    aside=
    if [ -e "$current" ] || [ -L "$current" ]; then
      aside=${target%/}/.$name.previous.$$
      mv -- "$current" "$aside" || failed "cannot move $current aside"
    fi
    if ! mv -- "$source" "$current"; then
      [ -z "$aside" ] || mv -- "$aside" "$current"
      failed "cannot rename $source to $current"
    fi
    [ -z "$aside" ] || rm -rf -- "$aside" || failed "cannot remove the previous copy $aside"
    ;;
  cleanup)
    [ -n "$have_t" ] || refuse "cleanup needs -t"
    [ -z "$have_s$have_m$have_n" ] || refuse "cleanup takes only -t"
    check_folder "$target" SYNC_LOCAL
    check_in_progress "$target"
    rm -rf -- "$target" || failed "cannot remove $target"
    ;;
  "") refuse "no command (-c)" ;;
  *) refuse "unknown command $command" ;;
esac
exit 0
