#!/bin/sh
# A stand-in for a GoogleTest program with the cases S.Pass, S.Fail, S.Skip
# and S.Late. FAKE_END says how a run of several cases ends: "report"
# (a JSON report, status 1 for S.Fail), "crash" (dies in S.Fail, no
# report) or "leak" (the report, then a leak found at exit, status 23).
# Asked for one case alone, it passes it, S.Fail included.
filter=""
report=""
for arg in "$@"; do
  case $arg in
    --gtest_filter=*) filter=${arg#--gtest_filter=} ;;
    --gtest_output=json:*) report=${arg#--gtest_output=json:} ;;
  esac
done
case $filter in
  *:*) ;;
  *)
    printf '[ RUN      ] %s\nalone\n[       OK ] %s (0 ms)\n' "$filter" "$filter"
    exit 0
    ;;
esac
printf '[ RUN      ] S.Pass\nsaid by Pass\n[       OK ] S.Pass (1 ms)\n'
printf '[ RUN      ] S.Fail\nsaid by Fail\n'
if [ "$FAKE_END" = crash ]; then
  echo "==42==ERROR: AddressSanitizer: heap-use-after-free" >&2
  exit 1
fi
printf 'x_test.cpp:9: Failure\n[  FAILED  ] S.Fail (1 ms)\n'
printf '[ RUN      ] S.Skip\n[  SKIPPED ] S.Skip (0 ms)\n'
printf '[ RUN      ] S.Late\n[       OK ] S.Late (0 ms)\n'
printf '[  SKIPPED ] 1 test, listed below:\n[  SKIPPED ] S.Skip\n'
cat >"$report" <<'JSON'
{"testsuites": [{"name": "S", "testsuite": [
  {"name": "Pass", "status": "RUN", "result": "COMPLETED"},
  {"name": "Fail", "status": "RUN", "result": "COMPLETED", "failures": [{"failure": "x_test.cpp:9", "type": ""}]},
  {"name": "Skip", "status": "RUN", "result": "SKIPPED"},
  {"name": "Late", "status": "RUN", "result": "COMPLETED"}]}]}
JSON
if [ "$FAKE_END" = leak ]; then
  echo "==42==ERROR: LeakSanitizer: detected memory leaks" >&2
  exit 23
fi
exit 1
