#!/usr/bin/env bash
# Starts a one-node system on this machine.
# Usage (as root on Debian 12): bash scripts/run-one-node.sh
#
# Installs what is missing, builds into build/, prepares this node's files
# once (existing files are never overwritten) and starts the API server in
# the background, then the networking daemon, the node agent (device and
# model collection off) and the scheduler beside it, as a server node:
#   /etc/duzed-quellith/env/duzed-quellith.env   node env file (NODE_IP, NODE_TYPE=server)
#   /etc/duzed-quellith/apiserver.yaml           API server configuration (SQLite)
#   /etc/duzed-quellith/secret/admin-password    random administrator password (0600)
#   /var/lib/duzed-quellith/                     state: sqlitedb/, <program>.log,
#                                                <program>.out and <program>.pid of
#                                                apiserver, networking, agent and scheduler
# Each program writes its log itself (--log-file): at 20 MiB <program>.log
# is moved aside to <program>.1.log, and three such copies are kept, so the
# logs never fill the disk. <program>.out holds only what a program prints
# outside its log (a crash report), afresh at each start.
# It ends by writing root's home configuration (~root/.duzed-quellith/config)
# with `qlctl config download -u admin`, waiting until the node is "Ready"
# and showing it with the read-only first steps (scripts/first-steps.sh).
#
# The first run compiles the programs, which takes a few minutes. Runs at
# the same time wait for each other, so only one of them starts the server.
# None of the paths it writes may be a symbolic link.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/node-env.sh
. scripts/run-tree.sh

if [ "$(id -u)" -ne 0 ]; then
  echo "run-one-node: run as root" >&2
  exit 1
fi

etc_dir=/etc/duzed-quellith
state_dir=/var/lib/duzed-quellith
env_file=$etc_dir/env/duzed-quellith.env
config=$etc_dir/apiserver.yaml
password_file=$etc_dir/secret/admin-password
log_file=$state_dir/apiserver.log
out_file=$state_dir/apiserver.out
pid_file=$state_dir/apiserver.pid
heartbeat_port=10200
networking_heartbeat_port=10201
scheduler_heartbeat_port=10202
agent_heartbeat_port=10203
diagnostics_port=6060

# Root writes these paths; a link planted at one of them would make it write
# wherever the link points.
for path in "$etc_dir" "$etc_dir/env" "$etc_dir/secret" "$state_dir" "$state_dir/sqlitedb" \
  "$env_file" "$config" "$password_file" "$log_file" "$out_file" "$pid_file" \
  "${log_file%.log}".{1,2,3}.log; do
  if [ -L "$path" ]; then
    echo "run-one-node: $path is a symbolic link; refusing to write through it" >&2
    exit 1
  fi
done

install -d -m 0755 "$etc_dir" "$etc_dir/env"
install -d -m 0700 "$etc_dir/secret" "$state_dir" "$state_dir/sqlitedb"

# One run at a time from here on: two runs at once would both start a
# server and remove each other's pid file. The lock is on the state
# directory itself and is not passed on to the server.
exec 9<"$state_dir"
if ! flock -n 9; then
  echo "run-one-node: another run is in progress; waiting for it to finish"
  flock 9
fi

# New files are created, never written over or through a link.
set -o noclobber

bash scripts/install-deps.sh
if [ ! -x build/cmd/apiserver/share-quellith-apiserver ]; then
  echo "run-one-node: first run: compiling the programs, which takes a few minutes"
fi
build_run_tree
binary=$PWD/build/cmd/apiserver/share-quellith-apiserver
qlctl=$PWD/build/cmd/qlctl/qlctl

# Random text of `n` bytes of entropy, letters and digits only.
random_text() {
  head -c "$1" /dev/urandom | base64 | tr -dc 'A-Za-z0-9'
}

# This machine's primary IPv4 address (that of the default route's
# interface), or 127.0.0.1 when it has none.
card=$(ip -4 route show default 2>/dev/null | awk '{for (i = 1; i < NF; i++) if ($i == "dev") {print $(i + 1); exit}}')
node_ip=""
if [ -n "$card" ]; then
  node_ip=$(ip -4 -o addr show dev "$card" scope global 2>/dev/null | awk '{split($4, a, "/"); print a[1]; exit}')
fi
node_ip=${node_ip:-127.0.0.1}

if [ ! -e "$env_file" ]; then
  (
    umask 022
    printf 'NODE_IP=%s\nNODE_TYPE=server\nVerification_Code=\nNETWORK_CARD=%s\n' \
      "$node_ip" "$card" > "$env_file"
  )
  echo "run-one-node: wrote $env_file (NODE_IP=$node_ip)"
fi
# The address the node answers on is the one its env file names, read as
# the programs read it; a value they could not use is not shown.
if env_ip=$(node_env_value NODE_IP "$env_file") && usable_address "$env_ip"; then
  node_ip=$env_ip
else
  echo "run-one-node: NODE_IP in $env_file is missing or not a plain IP address;" \
    "fix it there (the programs read it); the addresses below use $node_ip" >&2
fi

if [ ! -e "$config" ]; then
  (
    umask 077
    cat > "$config" <<YAML
port: 18080
database:
  driver: sqlite
  directory: $state_dir/sqlitedb
  host: 127.0.0.1
  port: 3306
  user: quellith
  password: $(random_text 24)
  dbname: duzed_quellith
YAML
  )
  echo "run-one-node: wrote $config"
fi

if [ ! -e "$password_file" ]; then
  (
    umask 077
    random_text 24 > "$password_file"
  )
  chmod 0600 "$password_file"
  echo "run-one-node: generated the administrator password in $password_file"
fi

# The API port the server takes: the configuration's port when not 0, else
# BRIMVALE_API_SERVER_PORT, else 18080 (no --port is passed).
api_port=$(sed -n 's/^port:[[:space:]]*"\{0,1\}\([0-9][0-9]*\).*/\1/p' "$config" | head -n 1)
if [ -z "$api_port" ] || [ "$api_port" = 0 ]; then
  api_port=${BRIMVALE_API_SERVER_PORT:-18080}
fi

# True when the heartbeat on this machine's port $1 (default: the API
# server's) answers with the running message.
heartbeat_answers() {
  local reply port=${1:-$heartbeat_port}
  reply=$(
    exec 2>/dev/null
    exec 3<>"/dev/tcp/127.0.0.1/$port" || exit 1
    printf 'GET /heartbeat HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' >&3
    timeout 2 cat <&3
  ) || return 1
  [[ $reply == *'"status":"running"'* ]]
}

# log_since LOG START: what LOG holds from byte START on, this start's
# lines. When the program has moved the file aside since (it was full), the
# lines are in LOG's first copy from START and in the new LOG.
log_since() {
  local log=$1 start=$2
  if [ "$(stat -c %s "$log" 2>/dev/null || echo 0)" -ge $((start - 1)) ]; then
    tail -c +"$start" "$log" 2>/dev/null
  else
    tail -c +"$start" "${log%.log}.1.log" 2>/dev/null
    cat "$log" 2>/dev/null
  fi
}

if [ -f "$pid_file" ] && pid=$(cat "$pid_file") && [ -n "$pid" ] &&
  grep -qs share-quellith-apiserver "/proc/$pid/cmdline"; then
  echo "run-one-node: the API server is already running (pid $pid)"
else
  # Another program on the heartbeat port would answer in its place.
  if (exec 3<>"/dev/tcp/127.0.0.1/$heartbeat_port") 2>/dev/null; then
    echo "run-one-node: port $heartbeat_port (heartbeat) is already taken by another program" >&2
    exit 1
  fi
  log_start=$(($(stat -c %s "$log_file" 2>/dev/null || echo 0) + 1))
  nohup "$binary" --config "$config" --log-file "$log_file" >| "$out_file" 2>&1 9<&- &
  pid=$!
  echo "$pid" >| "$pid_file"
  # Started once this run's log says the API is served and the heartbeat
  # answers; at most 30 seconds.
  started=0
  for _ in $(seq 1 150); do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "run-one-node: the API server ended at start; see $log_file" >&2
      log_since "$log_file" "$log_start" | tail -n 20 >&2
      tail -n 20 "$out_file" >&2
      rm -f "$pid_file"
      exit 1
    fi
    if grep -q 'Apiserver serving the API on port' <(log_since "$log_file" "$log_start") &&
      heartbeat_answers; then
      started=1
      break
    fi
    sleep 0.2
  done
  if [ "$started" != 1 ]; then
    echo "run-one-node: the API server (pid $pid) did not answer within 30 seconds; see $log_file" >&2
    exit 1
  fi
  echo "run-one-node: API server started (pid $pid), log in $log_file"
fi

# start_daemon NAME HEARTBEAT_PORT ARGS...: starts build/cmd/NAME's program
# (share-quellith-NAME) in the background unless its pid file names a live
# one, and waits at most 30 seconds for its heartbeat. Each reaches the API
# server on port 18080 and reads the administrator password from
# $password_file. Log and pid in $state_dir/NAME.log and NAME.pid.
start_daemon() {
  local name=$1 port=$2 pid started log_start
  shift 2
  local program=share-quellith-$name
  local daemon_log=$state_dir/$name.log daemon_pid=$state_dir/$name.pid
  local daemon_out=$state_dir/$name.out
  for path in "$daemon_log" "$daemon_pid" "$daemon_out" "$state_dir/$name".{1,2,3}.log; do
    if [ -L "$path" ]; then
      echo "run-one-node: $path is a symbolic link; refusing to write through it" >&2
      exit 1
    fi
  done
  if [ -f "$daemon_pid" ] && pid=$(cat "$daemon_pid") && [ -n "$pid" ] &&
    grep -qs "$program" "/proc/$pid/cmdline"; then
    echo "run-one-node: the $name daemon is already running (pid $pid)"
    return
  fi
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    echo "run-one-node: port $port ($name heartbeat) is already taken by another program" >&2
    exit 1
  fi
  log_start=$(($(stat -c %s "$daemon_log" 2>/dev/null || echo 0) + 1))
  nohup "$PWD/build/cmd/$name/$program" "$@" --log-file "$daemon_log" >| "$daemon_out" 2>&1 9<&- &
  pid=$!
  echo "$pid" >| "$daemon_pid"
  started=0
  for _ in $(seq 1 150); do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "run-one-node: the $name daemon ended at start; see $daemon_log" >&2
      log_since "$daemon_log" "$log_start" | tail -n 20 >&2
      tail -n 20 "$daemon_out" >&2
      rm -f "$daemon_pid"
      exit 1
    fi
    if heartbeat_answers "$port"; then
      started=1
      break
    fi
    sleep 0.2
  done
  if [ "$started" != 1 ]; then
    echo "run-one-node: the $name daemon (pid $pid) did not answer within 30 seconds;" \
      "see $daemon_log" >&2
    exit 1
  fi
  echo "run-one-node: $name daemon started (pid $pid), log in $daemon_log"
}

# The networking daemon first: it registers the node as the first member of
# its own networking before it answers. Then the agent (device and model
# collection off) and the scheduler.
start_daemon networking "$networking_heartbeat_port" --node-ip "$node_ip" --node-type server
start_daemon agent "$agent_heartbeat_port" --node-ip "$node_ip" --node-type server
start_daemon scheduler "$scheduler_heartbeat_port" --node-ip "$node_ip" --node-type server

host=$(url_host "$node_ip")
echo "The node listens on port $api_port (REST API), $heartbeat_port to $agent_heartbeat_port" \
  "(heartbeats of the API server, networking daemon, scheduler and agent, all interfaces)" \
  "and $diagnostics_port (diagnostics, loopback only)."
echo "Heartbeat:   curl -X GET http://$host:$heartbeat_port/heartbeat"
echo "API:         http://$host:$api_port/duzed-quellith/api"
echo "Diagnostics: http://127.0.0.1:$diagnostics_port/debug/pprof/"
echo "Stop it:     kill \$(cat $state_dir/scheduler.pid) \$(cat $state_dir/agent.pid)" \
  "\$(cat $state_dir/networking.pid) \$(cat $pid_file)"

# qlctl for every user of the machine, unless another one is installed.
link=/usr/local/bin/qlctl
if [ ! -e "$link" ] && [ ! -L "$link" ]; then
  install -d -m 0755 /usr/local/bin
  ln -s "$qlctl" "$link"
  echo "run-one-node: linked $link to $qlctl"
elif [ "$(readlink "$link" 2>/dev/null)" != "$qlctl" ]; then
  echo "run-one-node: $link is not this build's qlctl; the commands below use $qlctl"
fi

# Root's home configuration, in root's own home directory whatever HOME
# this script was started with: the administrator's token, proven by the
# root-only password file.
root_home=$(getent passwd root | cut -d: -f6)
root_home=${root_home:-/root}
HOME=$root_home "$qlctl" config download -u admin

# Waits at most 60 seconds until `qlctl <group> list` (as root) prints a
# line matching the pattern; otherwise says why, shows the listing and ends
# the script.
wait_for_listing() {
  local group=$1 pattern=$2 why=$3 listed=""
  for _ in $(seq 1 60); do
    listed=$(HOME=$root_home "$qlctl" "$group" list 2>&1 || true)
    if grep -Eq "$pattern" <<<"$listed"; then
      return 0
    fi
    sleep 1
  done
  echo "run-one-node: $why after 60 seconds; qlctl $group list shows:" >&2
  echo "$listed" >&2
  exit 1
}

# The node is "Ready" once all four daemons answer.
wait_for_listing networking "^$node_ip[[:space:]]+server[[:space:]]+yes[[:space:]]+Ready[[:space:]]" \
  "the node is not Ready"
# The agent writes the node's row with its resources on its first cycle,
# a few seconds after the node is "Ready": wait for it too, so that the
# listing below shows the node rather than "No resources found".
wait_for_listing nodes "^$node_ip[[:space:]]" \
  "the agent has not written this node's row (see $state_dir/agent.log)"
HOME=$root_home QLCTL=$qlctl bash scripts/first-steps.sh --read-only
