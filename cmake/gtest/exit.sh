#!/bin/sh
# exit.sh <test program> <run folder>
#
# The verdict of a run of a GoogleTest program as a whole (run.cmake): it
# passes when the program ended as its cases' verdicts say it should, and
# fails with the end of its output when it crashed, hung, or a sanitizer
# reported an error after the last case (a leak found at exit).
program=$1
run=$2

if [ ! -f "$run/run.status" ] || [ "$program" -nt "$run/run.status" ]; then
  echo "[  SKIPPED ] no run of $program to check"
  exit 0
fi
IFS= read -r status <"$run/run.status"
[ "$status" = clean ] && exit 0
tail -c 20000 "$run/output.txt"
echo
echo "The run of $program failed: $status (its whole output: $run/output.txt)"
exit 1
