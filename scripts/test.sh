#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
# Usage (as root on Debian 12): bash scripts/test.sh
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build_dir" --parallel "$(nproc)"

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

ctest --test-dir "$build_dir" --output-on-failure --parallel "$(nproc)"

# Sanitizer run: the libraries, the unit tests that need no server and the
# fuzz targets, built with GCC's AddressSanitizer and
# UndefinedBehaviorSanitizer in a build dir of their own; then those tests
# run and every seed corpus is replayed through its target (fuzz_replay.*).
# Any report ends its program with a failure, which fails this script.
# Left out, because they need servers: the MySQL cases of the table suites
# (".../mysql"; their SQLite twins run), the HTTP client and server tests
# (HttpHandler*, RoundTrip, ServerThread), the heartbeat listener and
# client, and the test programs of the clients, the health probe and the
# API server program, which start loopback servers throughout. Of the table
# suites only the one over all tables runs here: the shared table engine is
# covered by its own suite and the conditions target, and the rest would
# double the sanitizer build's time.
san_dir=${SANITIZE_BUILD_DIR:-build-asan}
san_tests=(quellith_v1_test quellith_crypto_test quellith_settings_test quellith_config_test
  quellith_pathstruct_test quellith_patch_test quellith_restful_test quellith_util_test
  quellith_db_test quellith_inside_test quellith_apiserver_handler_oauth_test
  quellith_database_all_test quellith_continuous_ip_test)
# The parsers of the host's /proc files.
san_tests+=(quellith_host_test)
mapfile -t san_fuzz < <(sed -n 's/^quellith_fuzz_target(\([a-z_]*\).*/\1_fuzz/p' fuzz/CMakeLists.txt)
san_start=$SECONDS
cmake -S . -B "$san_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUELLITH_SANITIZE=ON
cmake --build "$san_dir" --parallel "$(nproc)" --target "${san_tests[@]}" "${san_fuzz[@]}"
export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$san_dir" --output-on-failure --parallel "$(nproc)" \
  -E '/mysql( |$)|_NOT_BUILT$|^(HttpHandler|HttpHandlerGet|HttpHandlerPost|RoundTrip|ServerThread|HeartbeatTest|HeartbeatClient)\.'
echo "sanitizer run: ${#san_tests[@]} test programs, ${#san_fuzz[@]} fuzz targets," \
  "$(find fuzz/corpus -type f | wc -l) seed inputs, $((SECONDS - san_start)) s"
