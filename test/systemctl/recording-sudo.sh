#!/bin/sh
# A stand-in for sudo: records "sudo" and its arguments in the calls.log of
# its own directory (the path of a systemctl beside it shortened to
# "systemctl"), then runs the arguments as they are.
case "$0" in
  */*) dir=${0%/*} ;;
  *) dir=$(cd "$(dirname "$(command -v "$0")")" && pwd) || exit 2 ;;
esac
prog=$1
shift
shown=$prog
[ "$prog" = "$dir/systemctl" ] && shown=systemctl
printf 'sudo %s %s\n' "$shown" "$*" >>"$dir/calls.log"
RECORDED_BY_SUDO=1 exec "$prog" "$@"
