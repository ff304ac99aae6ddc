#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
# Usage (as root on Debian 12): bash scripts/test.sh
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

# The leak suppressions match function names, so the sanitizers must be able
# to symbolize: without a symbolizer a suppressed leak is reported with bare
# addresses and fails its test. Use the one that belongs to the compiler,
# never whatever else happens to be on the PATH.
symbolizer=/usr/lib/llvm-19/bin/llvm-symbolizer
if [ ! -x "$symbolizer" ]; then
  echo "test.sh: $symbolizer not found; the sanitizers cannot name functions," >&2
  echo "test.sh: so the leak suppressions would match nothing. Install llvm-19 (bash scripts/install-deps.sh)." >&2
  exit 1
fi
export ASAN_SYMBOLIZER_PATH=$symbolizer

# One build serves every test: AddressSanitizer and UndefinedBehaviorSanitizer
# in every library, program, test and fuzz target (without optimisation; see
# cmake/Sanitizers.cmake), in a build dir of its own so that the Release
# tree in build/ stays as it is. The sanitized tree is compiled with clang-19,
# which builds it for about half the CPU time GCC needs; the README's Release
# build stays on GCC. Every test runs under the sanitizers, the ones that
# start servers included, and every fuzz seed corpus is replayed through its
# target (fuzz_replay.*). Any sanitizer report ends its program with a
# failure, which fails this script.
build_dir=${BUILD_DIR:-build-asan}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUELLITH_SANITIZE=ON \
  -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19
# A compiler's warning fails the run once the build is done: both compilers
# keep the tree warning-clean. (Only what a build compiled is seen: an
# up-to-date tree prints nothing.) The flags stay those of a plain build,
# so that ccache serves this tree and a developer's alike.
warnings_log="$build_dir/build-warnings.log"
: >"$warnings_log"
cmake --build "$build_dir" --parallel "$(nproc)" 2>&1 | tee -a "$warnings_log"

# The run command's own tree (GCC Release, its five programs in build/),
# built as scripts/run-one-node.sh builds it; the test RunCommand.* then
# runs the run command itself.
# shellcheck source=run-tree.sh
. scripts/run-tree.sh
build_run_tree 2>&1 | tee -a "$warnings_log"
if grep -q 'warning:' "$warnings_log"; then
  echo "test.sh: the compilers warned (above; all in $warnings_log):" >&2
  grep 'warning:' "$warnings_log" | sort -u >&2
  exit 1
fi

# The table tests run against SQLite and against this throw-away MariaDB
# server on loopback; a run that cannot reach it fails.
mariadb_env="$build_dir/mariadb-test.env"
bash scripts/mariadb-test-server.sh start "$mariadb_env"
# Stopped quietly, so that the run ends with CTest's summary.
trap 'bash scripts/mariadb-test-server.sh stop "$mariadb_env" >/dev/null 2>&1' EXIT
set -a
# shellcheck disable=SC1090
. "$mariadb_env"
set +a

export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:external_symbolizer_path=$symbolizer
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:external_symbolizer_path=$symbolizer
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan-suppressions.txt:print_suppressions=0"
ctest --test-dir "$build_dir" --output-on-failure --parallel "$(nproc)"
