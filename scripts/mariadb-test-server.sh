#!/usr/bin/env bash
# A throw-away MariaDB server for the table tests, without systemd.
#
#   bash scripts/mariadb-test-server.sh start [ENV_FILE]
#   bash scripts/mariadb-test-server.sh stop  [ENV_FILE]
#
# start: initialises a fresh data folder under a temporary directory, runs
# mariadbd in the background on 127.0.0.1 (first free port from
# QUELLITH_TEST_MYSQL_PORT, default 33306), creates a test user with a random
# password over the server's socket and writes the connection settings to
# ENV_FILE (default: ${BUILD_DIR:-build}/mariadb-test.env, mode 0600) as
# `export QUELLITH_TEST_MYSQL_*=...` lines for the tests to source.
# The test user may create and drop the databases named quellith_test_*.
#
# stop: shuts the server named in ENV_FILE down over its socket and removes
# its data folder and ENV_FILE. Stopping a server that is not running is no
# error.
set -euo pipefail

cmd=${1:-}
env_file=${2:-${BUILD_DIR:-build}/mariadb-test.env}

die() {
  echo "mariadb-test-server: $*" >&2
  exit 1
}

port_in_use() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# Waits until the server of `pid` answers on the socket: false when it
# exits first; ends the script when it does not answer within 60 s.
wait_until_answering() {
  local pid=$1 waited=0
  until mariadb-admin --no-defaults --socket="$socket" -uroot ping >/dev/null 2>&1; do
    kill -0 "$pid" 2>/dev/null || return 1
    waited=$((waited + 1))
    if [ "$waited" -ge 120 ]; then
      kill "$pid" 2>/dev/null || true
      cat "$base/error.log" >&2 || true
      die "mariadbd did not answer within 60 s"
    fi
    sleep 0.5
  done
}

start() {
  command -v mariadbd >/dev/null || die "mariadbd not found (install mariadb-server: bash scripts/install-deps.sh)"
  command -v mariadb-install-db >/dev/null || die "mariadb-install-db not found"
  if [ -f "$env_file" ]; then
    # A server left over from an interrupted run: stop it first.
    stop
  fi
  mkdir -p "$(dirname "$env_file")"

  local base port socket datadir user password
  base=$(mktemp -d /tmp/quellith-mariadb.XXXXXX)
  chmod 700 "$base"
  datadir=$base/data
  socket=$base/mysqld.sock

  port=${QUELLITH_TEST_MYSQL_PORT:-33306}
  local tries=0
  while port_in_use "$port"; do
    port=$((port + 1))
    tries=$((tries + 1))
    [ "$tries" -lt 200 ] || die "no free port from ${QUELLITH_TEST_MYSQL_PORT:-33306}"
  done

  # --force skips the check that the host name or "localhost" resolves: a
  # minimal machine may have no /etc/hosts, and nothing here needs a name
  # (root is reached over the socket, the test user by address).
  if ! mariadb-install-db --no-defaults --user=root --datadir="$datadir" \
      --auth-root-authentication-method=socket --skip-test-db --force \
      >"$base/install.log" 2>&1; then
    cat "$base/install.log" >&2
    rm -rf "$base"
    die "mariadb-install-db failed"
  fi

  # Another run may take the chosen port between the check and the bind:
  # then the next free port is tried.
  local pid attempt=0
  while :; do
    mariadbd --no-defaults --user=root --datadir="$datadir" --socket="$socket" \
      --port="$port" --bind-address=127.0.0.1 --skip-name-resolve \
      --pid-file="$base/mysqld.pid" --log-error="$base/error.log" \
      --innodb-buffer-pool-size=64M --innodb-flush-log-at-trx-commit=2 \
      --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
      >/dev/null 2>&1 </dev/null &
    pid=$!
    if wait_until_answering "$pid"; then
      break
    fi
    attempt=$((attempt + 1))
    if grep -q 'Address already in use' "$base/error.log" 2>/dev/null && [ "$attempt" -lt 20 ]; then
      : > "$base/error.log"
      port=$((port + 1))
      while port_in_use "$port"; do port=$((port + 1)); done
      continue
    fi
    cat "$base/error.log" >&2 || true
    rm -rf "$base"
    die "mariadbd exited during start-up"
  done

  user=quellith_test
  # Random, with a quote, a backslash and a blank, so that every MySQL test
  # also checks that connection settings are passed on quoted.
  password="$(head -c 18 /dev/urandom | od -An -tx1 | tr -d ' \n')'\\ q"
  local sql_password=${password//\\/\\\\}
  sql_password=${sql_password//\'/\'\'}
  mariadb --no-defaults --socket="$socket" -uroot <<SQL
CREATE USER '$user'@'127.0.0.1' IDENTIFIED BY '$sql_password';
CREATE USER '$user'@'localhost' IDENTIFIED BY '$sql_password';
GRANT ALL PRIVILEGES ON \`quellith\\_test\\_%\`.* TO '$user'@'127.0.0.1';
GRANT ALL PRIVILEGES ON \`quellith\\_test\\_%\`.* TO '$user'@'localhost';
FLUSH PRIVILEGES;
SQL

  (
    umask 077
    cat >"$env_file" <<ENV
export QUELLITH_TEST_MYSQL_HOST=127.0.0.1
export QUELLITH_TEST_MYSQL_PORT=$port
export QUELLITH_TEST_MYSQL_USER=$user
export QUELLITH_TEST_MYSQL_PASSWORD=$(printf '%q' "$password")
export QUELLITH_TEST_MYSQL_SOCKET=$socket
export QUELLITH_TEST_MYSQL_BASE=$base
export QUELLITH_TEST_MYSQL_PID=$pid
ENV
  )
  chmod 600 "$env_file"
  echo "mariadb-test-server: MariaDB $(mariadbd --version | awk '{print $3}') on 127.0.0.1:$port (pid $pid); settings in $env_file"
}

stop() {
  [ -f "$env_file" ] || return 0
  local QUELLITH_TEST_MYSQL_SOCKET="" QUELLITH_TEST_MYSQL_BASE="" QUELLITH_TEST_MYSQL_PID=""
  # shellcheck disable=SC1090
  . "$env_file"
  local socket=$QUELLITH_TEST_MYSQL_SOCKET base=$QUELLITH_TEST_MYSQL_BASE pid=$QUELLITH_TEST_MYSQL_PID
  if [ -n "$socket" ] && [ -S "$socket" ]; then
    mariadb --no-defaults --socket="$socket" -uroot -e shutdown >/dev/null 2>&1 || true
  fi
  if [ -n "$pid" ]; then
    local waited=0
    while kill -0 "$pid" 2>/dev/null && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = mariadbd ]; do
      waited=$((waited + 1))
      [ "$waited" -lt 120 ] || die "mariadbd (pid $pid) did not stop within 60 s"
      sleep 0.5
    done
  fi
  case "$base" in
    /tmp/quellith-mariadb.*) rm -rf "$base" ;;
  esac
  rm -f "$env_file"
  echo "mariadb-test-server: stopped"
}

case "$cmd" in
  start) start ;;
  stop) stop ;;
  *) die "usage: $0 start|stop [ENV_FILE]" ;;
esac
