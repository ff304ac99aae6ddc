#!/usr/bin/env bash
# runs_test.sh <cmake> <cmake/gtest folder>
# Runs the stand-in program through run.cmake and checks what each case's
# verdict.sh and the run's exit.sh report.
set -u
cmake=$1
scripts=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
program=$work/program
cp "$here/fake_program.sh" "$program"
chmod +x "$program"
printf 'S.Pass\nS.Fail\nS.Skip\nS.Late\n' >"$work/cases"
failures=0

# expect <what> <wanted status> <wanted text, grep -E> <command...>
expect() {
  local what=$1 status=$2 text=$3
  shift 3
  local out got
  out=$("$@" 2>&1)
  got=$?
  if [[ $got != "$status" ]] || ! grep -qE -- "$text" <<<"$out"; then
    echo "FAILED: $what: status $got (want $status), output:"
    echo "$out" | sed 's/^/    /'
    failures=$((failures + 1))
  fi
}

run() {
  sleep 0.01 # the verdicts must be newer than the program
  FAKE_END=$1 "$cmake" "-DPROGRAM=$program" "-DCASES=$work/cases" "-DRESULTS=$work/run" \
    -DTIMEOUT=60 -P "$scripts/run.cmake" || echo "FAILED: run.cmake ended with $?"
}
verdict() { /bin/sh "$scripts/verdict.sh" "$program" "$1" "$work/run/$2.txt"; }

run report
expect "a passing case" 0 "said by Pass" verdict S.Pass 0
expect "a failing case" 1 "said by Fail" verdict S.Fail 1
expect "a skipped case" 0 "\[  SKIPPED \] S.Skip" verdict S.Skip 2
late=$(verdict S.Late 3)
if grep -q SKIPPED <<<"$late"; then
  echo "FAILED: the last case's output holds the run's summary: $late"
  failures=$((failures + 1))
fi
expect "a verdict is read once" 0 "^alone$" verdict S.Pass 0
expect "a run whose status matches its cases" 0 "" /bin/sh "$scripts/exit.sh" "$program" "$work/run"

run crash
expect "a case before the crash" 0 "said by Pass" verdict S.Pass 0
expect "the case the run crashed in fails, not rerun" 1 "heap-use-after-free" verdict S.Fail 1
expect "a case after the crash runs alone" 0 "^alone$" verdict S.Skip 2
expect "a crashed run" 1 "while S.Fail ran" /bin/sh "$scripts/exit.sh" "$program" "$work/run"

run leak
expect "a case of a run that leaks at exit" 0 "said by Pass" verdict S.Pass 0
expect "a leak at exit" 1 "LeakSanitizer.*ended with 23|ended with 23" /bin/sh "$scripts/exit.sh" "$program" "$work/run"

run report
sleep 0.01
touch "$program"
expect "a verdict older than the program" 0 "^alone$" verdict S.Late 3

exit $((failures > 0))
