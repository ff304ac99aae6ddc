#!/usr/bin/env bash
# Runs the README's run command, scripts/run-one-node.sh, exactly as a new
# user does (as root, unmodified), then the first steps, then stops the
# node by its pid files. Nothing of the machine is touched: the whole run
# happens in private mount and network namespaces, where
#   /etc, /var/lib, /usr/local/bin and root's home are overlays whose
#   writes land in a throw-away tmpfs, and
#   the network is a loopback plus one interface with an address and
#   a default route, as a machine on a LAN has.
# A failure names the step that failed and shows the end of the log of the
# program that step depends on.
#
# Usage (as root): bash test/scripts/run_command_test.sh [--here]
#   --here  run the steps in the current namespaces, which the caller made
#           and gave the network above (scripts/fresh-machine-check.sh does,
#           in a new Debian 12 root that must reach the archive)
# The run command builds the programs into build/ (GCC, Release) when they
# are not built yet; scripts/test.sh builds that tree before the tests.
set -euo pipefail
project=$(cd "$(dirname "$0")/../.." && pwd)

if [ "$(id -u)" -ne 0 ]; then
  echo "run_command_test: needs root (mount and network namespaces)" >&2
  exit 1
fi

# The mode, kept apart from $1: the exit trap may run inside a function,
# where $1 is the function's own.
mode=${1:-}
case "$mode" in
  --here | --isolated) ;;
  "")
    # --fork: the programs the run command leaves in the background live in
    # the namespaces until the steps below stop them.
    exec unshare --mount --net --fork --propagation private bash "$0" --isolated
    ;;
  *)
    echo "run_command_test: unknown option $1 (usage: $0 [--here])" >&2
    exit 1
    ;;
esac

root_home=$(getent passwd root | cut -d: -f6)
root_home=${root_home:-/root}
state_dir=/var/lib/duzed-quellith
programs=(apiserver networking agent scheduler)
# The address of the namespace's one interface, which the run command must
# choose as the node's (the address of the default route's interface).
namespace_ip=10.213.0.2

scratch=$(mktemp -d /tmp/run-command-test.XXXXXX)
if [ "$mode" = --isolated ]; then
  mount -t tmpfs -o mode=0700 run-command-test "$scratch"
  for dir in /etc /var/lib /usr/local/bin "$root_home"; do
    name=$(tr / _ <<<"$dir")
    mkdir -p "$scratch/upper$name" "$scratch/work$name"
    mount -t overlay overlay \
      -o "lowerdir=$dir,upperdir=$scratch/upper$name,workdir=$scratch/work$name" "$dir"
  done
  ip link set lo up
  # A veth pair with both ends here (not every kernel has dummy links): eth0
  # is the node's card, its peer only gives it a carrier.
  ip link add eth0 type veth peer name eth0-peer
  ip link set eth0-peer up
  ip addr add "$namespace_ip/24" dev eth0
  ip link set eth0 up
  ip route add default via 10.213.0.1 dev eth0
fi

# Shows the last lines of each named program's log.
show_logs() {
  for program in "$@"; do
    echo "--- end of $state_dir/$program.log ---" >&2
    tail -n 30 "$state_dir/$program.log" >&2 2>/dev/null || echo "(no log)" >&2
  done
}

# fail STEP PROGRAM...: says which step failed, shows those programs' logs
# and ends the test (the trap stops whatever still runs).
fail() {
  local step=$1
  shift
  echo "run_command_test: FAILED at step: $step" >&2
  show_logs "$@"
  exit 1
}

# Every program still running in this network namespace is stopped on the
# way out, whichever step failed; the namespaces go with the last of them.
stop_leftovers() {
  local own pid
  own=$(readlink /proc/self/ns/net)
  for pid in $(pgrep -f share-quellith- || true); do
    if [ "$(readlink "/proc/$pid/ns/net" 2>/dev/null)" = "$own" ]; then
      kill -9 "$pid" 2>/dev/null || true
    fi
  done
}
# The scratch folder is a tmpfs of the private mount namespace when isolated
# (only its empty mount point is left outside), a plain folder with --here.
on_exit() {
  stop_leftovers
  if [ "$mode" = --isolated ]; then
    for dir in /etc /var/lib /usr/local/bin "$root_home"; do
      umount -l "$dir" 2>/dev/null || true
    done
    umount -l "$scratch" 2>/dev/null || true
    rmdir "$scratch" 2>/dev/null || true
  else
    rm -rf "$scratch"
  fi
}
trap on_exit EXIT

qlctl=$project/build/cmd/qlctl/qlctl
as_root() {
  HOME=$root_home "$qlctl" "$@"
}

# run_command WHICH: runs the run command; a failure ends the test.
run_command() {
  echo "run_command_test: $1: bash scripts/run-one-node.sh"
  if ! (cd "$project" && bash scripts/run-one-node.sh) >"$scratch/run.out" 2>&1; then
    cat "$scratch/run.out" >&2
    fail "$1: the run command (scripts/run-one-node.sh)" "${programs[@]}"
  fi
  cat "$scratch/run.out"
}

# wait_ready WHICH: waits at most 60 s for the node to be Ready with 4/4.
wait_ready() {
  echo "run_command_test: $1: the node is Ready with 4/4"
  local listed=""
  for _ in $(seq 1 60); do
    listed=$(as_root networking list 2>&1 || true)
    if grep -Eq "^$node_ip[[:space:]]+server[[:space:]]+yes[[:space:]]+Ready[[:space:]]+4/4[[:space:]]" <<<"$listed"; then
      return 0
    fi
    sleep 1
  done
  echo "$listed" >&2
  fail "$1: the node reaching Ready 4/4" "${programs[@]}"
}

# stop_by_pid_files WHICH: stops the four programs as the README says, by
# their pid files, and waits at most 10 s for each to end.
stop_by_pid_files() {
  echo "run_command_test: $1: stop the four programs by their pid files"
  local pids=() program pid entry
  for program in "${programs[@]}"; do
    pid=$(cat "$state_dir/$program.pid" 2>/dev/null) ||
      fail "$1: stopping: $state_dir/$program.pid missing" "$program"
    kill "$pid" || fail "$1: stopping: $program (pid $pid) was not running" "$program"
    pids+=("$program:$pid")
  done
  for entry in "${pids[@]}"; do
    program=${entry%%:*}
    pid=${entry#*:}
    for _ in $(seq 1 100); do
      kill -0 "$pid" 2>/dev/null || continue 2
      sleep 0.1
    done
    fail "$1: stopping: $program (pid $pid) still runs 10 s after SIGTERM" "$program"
  done
}

run_command "step 1"
# shellcheck source=../../scripts/node-env.sh
. "$project/scripts/node-env.sh"
node_ip=$(node_env_value NODE_IP /etc/duzed-quellith/env/duzed-quellith.env) ||
  fail "the run command: no NODE_IP in its env file" apiserver
if [ "$mode" = --isolated ] && [ "$node_ip" != "$namespace_ip" ]; then
  fail "the run command: it chose $node_ip, not the interface's $namespace_ip" apiserver
fi
wait_ready "step 2"

echo "run_command_test: step 3: bash scripts/first-steps.sh"
if ! (cd "$project" && HOME=$root_home QLCTL=$qlctl bash scripts/first-steps.sh) \
  >"$scratch/first-steps.out" 2>&1; then
  cat "$scratch/first-steps.out" >&2
  fail "the first steps (scripts/first-steps.sh)" apiserver scheduler agent
fi
cat "$scratch/first-steps.out"
# The job was placed: its listing says Running, its task is on the node,
# and the delete was taken.
first_steps=$(cat "$scratch/first-steps.out")
grep -Eq "^hello[[:space:]]+Running[[:space:]]" <<<"$first_steps" ||
  fail "the first steps: hello Running" scheduler apiserver
grep -Eq "^hello-0[[:space:]]+[^[:space:]]+[[:space:]]+$node_ip[[:space:]]+hello[[:space:]]" <<<"$first_steps" ||
  fail "the first steps: the task hello-0 of hello listed on $node_ip" agent scheduler apiserver
grep -q '^delete jobs=hello success' <<<"$first_steps" ||
  fail "the first steps: hello deleted" apiserver

stop_by_pid_files "step 4"
# Started again over what the first run left (its files, logs and pid
# files), as a user restarts a stopped node.
run_command "step 5 (again, after the stop)"
wait_ready "step 5 (again, after the stop)"
stop_by_pid_files "step 5 (again, after the stop)"
echo "run_command_test: the run command reached Ready 4/4, placed hello, stopped," \
  "and started again"
