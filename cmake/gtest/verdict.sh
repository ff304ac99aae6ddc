#!/bin/sh
# verdict.sh <test program> <Suite.Case> <verdict file>
#
# Reports one case of a GoogleTest program: its verdict and output as the
# program's run filed them (run.cmake), read once. Without a verdict from a
# run of the program as it is now built, the case runs alone in a process of
# its own, as CTest would run it. A shell rather than `cmake -P`: CTest
# starts this once per case, and CMake costs fifty times more to start.
program=$1
case=$2
result=$3

if [ -f "$result" ] && [ "$result" -nt "$program" ]; then
  IFS= read -r verdict <"$result"
  sed 1d "$result"
  # Read once: a later `ctest -FS` that selects the case runs it alone
  # rather than reporting an old run.
  rm -f "$result"
  case $verdict in
    passed) exit 0 ;;
    skipped)
      echo "[  SKIPPED ] $case, in the program's run"
      exit 0
      ;;
  esac
  echo "$case failed in the run of $program (its whole output: ${result%/*}/output.txt)"
  exit 1
fi

exec "$program" "--gtest_filter=$case" --gtest_also_run_disabled_tests
