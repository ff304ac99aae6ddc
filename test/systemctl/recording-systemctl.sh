#!/bin/sh
# A stand-in for systemctl that records what it is asked and keeps each
# unit's state in files beside itself, for tests of the service control.
#
# The directory holding this script is its state:
#   calls.log            one line per run: "systemctl" and the arguments,
#                        blank-separated (a run through recording-sudo.sh is
#                        logged by that script instead)
#   units/<unit>.active  "active" or "inactive" (absent: inactive)
#   units/<unit>.enabled "enabled" or "disabled" (absent: disabled)
#   fail                 "<verb> <unit>": that run fails with status 1
#   hang                 present: every run waits on a child until killed;
#                        the child's pid is written to hang.pid
#
# Understood: show -p ActiveState|UnitFileState <unit>, and
# start|stop|restart|enable|disable <unit>. Anything else fails.
# The tests run this script hundreds of times, so it forks as little as it
# can: the directory from $0 itself, files read with the shell's own read.
case "$0" in
  */*) dir=${0%/*} ;;
  *) dir=$(cd "$(dirname "$(command -v "$0")")" && pwd) || exit 2 ;;
esac
[ -n "$RECORDED_BY_SUDO" ] || printf 'systemctl %s\n' "$*" >>"$dir/calls.log"

if [ -e "$dir/hang" ]; then
  sleep 600 &
  echo $! >"$dir/hang.pid"
  wait
  exit 1
fi

[ -d "$dir/units" ] || mkdir -p "$dir/units"
if [ "$1" = show ] && [ "$#" -eq 4 ] && [ "$2" = -p ]; then
  verb="show"
  unit=$4
else
  [ "$#" -eq 2 ] || { echo "usage: verb unit" >&2; exit 2; }
  verb=$1
  unit=$2
fi
case "$unit" in
  */* | .* | "") echo "bad unit name" >&2; exit 2 ;;
esac

injected=
[ -e "$dir/fail" ] && IFS= read -r injected <"$dir/fail"
if [ -n "$injected" ] && [ "$injected" = "$verb $unit" ]; then
  echo "Failed to $verb $unit: injected failure" >&2
  exit 1
fi

state() {  # file default: sets $value
  value=$2
  [ -e "$1" ] && IFS= read -r value <"$1"
  return 0
}
active="$dir/units/$unit.active"
enabled="$dir/units/$unit.enabled"
case "$verb" in
  show)
    case "$3" in
      ActiveState) state "$active" inactive; echo "ActiveState=$value" ;;
      UnitFileState) state "$enabled" disabled; echo "UnitFileState=$value" ;;
      *) echo "unknown property $3" >&2; exit 2 ;;
    esac ;;
  start | restart) echo active >"$active" ;;
  stop) echo inactive >"$active" ;;
  enable) echo enabled >"$enabled"; echo "Created symlink for $unit." >&2 ;;
  disable) echo disabled >"$enabled"; echo "Removed symlink for $unit." >&2 ;;
  *) echo "Unknown command verb $verb." >&2; exit 1 ;;
esac
exit 0
