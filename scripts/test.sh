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
