#!/usr/bin/env bash
# Checks that the README's two commands need nothing but themselves on a
# fresh Debian 12 machine: makes a minimal Debian 12 root with debootstrap
# from Debian's archive, copies a clean clone of the current commit into it
# and runs there, as root, in a private mount namespace with /proc, /sys and
# /dev bound in:
#   1. the run command (scripts/run-one-node.sh), in a private network
#      namespace, until the node is Ready 4/4, then the first steps (a job
#      placed, listed and deleted) and a stop by the pid files;
#   2. the test command (`bash .ci/run`).
# Prints what each step took, and CTest's summary.
#
# Usage (as root, from the project's folder):
#   bash scripts/fresh-machine-check.sh [--keep] [ROOT_DIR]
#
#   ROOT_DIR  where to build the root (default: a new folder under /var/tmp);
#             it must not exist yet
#   --keep    leave the root in place afterwards (to look at its logs)
#
# MIRROR names the Debian archive (default http://deb.debian.org/debian).
# Only committed work is checked: the clone is of HEAD, not of the work tree.
# Both steps build from cold, so it takes long (about an hour on two cores). Not part of .ci/run: run it before a change to the set-up or
# the test command lands.
set -euo pipefail
cd "$(dirname "$0")/.."

die() {
  echo "fresh-machine-check: $*" >&2
  exit 1
}

keep=0
root=""
for arg in "$@"; do
  case "$arg" in
    --keep) keep=1 ;;
    -*) die "unknown option $arg (usage: $0 [--keep] [ROOT_DIR])" ;;
    *) root=$arg ;;
  esac
done

[ "$(id -u)" -eq 0 ] || die "run as root: debootstrap, chroot and mounts need it"
mirror=${MIRROR:-http://deb.debian.org/debian}
commit=$(git rev-parse HEAD)

if ! command -v debootstrap >/dev/null; then
  echo "fresh-machine-check: installing debootstrap"
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends debootstrap
fi

if [ -z "$root" ]; then
  root=$(mktemp -d /var/tmp/quellith-fresh-root.XXXXXX)
  rmdir "$root"
fi
[ ! -e "$root" ] || die "$root exists already; name a new folder"

# Removes the root unless asked to keep it. The bind mounts live only in the
# private mount namespace below, so none is left under the root by then; the
# check makes sure before anything is deleted.
cleanup() {
  if [ "$keep" = 1 ]; then
    echo "fresh-machine-check: the root stays at $root"
    return
  fi
  if findmnt -rn -o TARGET | grep -q "^$root/"; then
    echo "fresh-machine-check: something is still mounted under $root; left in place" >&2
    return
  fi
  rm -rf --one-file-system "$root"
}
trap cleanup EXIT

echo "fresh-machine-check: debootstrap --variant=minbase bookworm into $root"
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.debootstrap.log" 2>&1 ||
  { tail -20 "$root.debootstrap.log" >&2; die "debootstrap failed (log: $root.debootstrap.log)"; }
rm -f "$root.debootstrap.log"
# Name resolution of the archive's host, as any installed machine has; no
# /etc/hosts, as debootstrap leaves none.
cp /etc/resolv.conf "$root/etc/resolv.conf"

echo "fresh-machine-check: clean clone of $commit"
git clone --quiet --no-hardlinks "$PWD" "$root/root/quellith"
git -C "$root/root/quellith" checkout --quiet --detach "$commit"

# A step's wall and CPU time: bash's time prints wall, then user and system
# CPU of the step and every descendant it waited for.
TIMEFORMAT='%R %U %S'
# report_time STEP FILE: prints what step STEP took, from FILE.
report_time() {
  local wall user sys cpu
  read -r wall user sys <"$2"
  rm -f "$2"
  cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN {printf "%.0f", u + s}')
  echo "fresh-machine-check: $1 took ${wall%.*} s wall, ${cpu} CPU-seconds" \
    "(${user%.*} user + ${sys%.*} system)"
}

# The chroot with the machine's /proc, /sys and /dev, as an installed
# machine has them; run inside a private mount namespace. The root must be
# a mount point of its own, as / is on a machine: `ip netns exec`, `unshare
# --propagation` and the tests that bind-mount files make / a slave or
# private mount, which the kernel refuses for a plain folder.
mount_root='
  mount --bind "$root" "$root"
  mount -t proc proc "$root/proc"
  mount --rbind /sys "$root/sys"
  mount --rbind /dev "$root/dev"'
in_root='/usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 /bin/bash -c'

# Step 1: the run command, then the first steps and a stop by the pid
# files (test/scripts/run_command_test.sh --here), as a new user runs them,
# in a private network namespace: a loopback and one interface with an
# address and a default route, as on a LAN. The run command installs its
# packages first; the namespace reaches the archive only through a relay:
# apt's proxy is 127.0.0.1:3142 in the namespace, which a socat there passes
# through a socket file to a socat outside that connects to the archive's
# host (a plain relay: the requests name the archive's URLs).
if ! command -v socat >/dev/null; then
  echo "fresh-machine-check: installing socat"
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends socat
fi
mirror_hostport=${mirror#*://}
mirror_hostport=${mirror_hostport%%/*}
mirror_host=${mirror_hostport%%:*}
mirror_port=80
[ "$mirror_hostport" = "$mirror_host" ] || mirror_port=${mirror_hostport##*:}
case "$mirror" in
  http://*) ;;
  *) die "MIRROR must be an http:// URL for the run command's relay (got $mirror)" ;;
esac
relay_socket=$root.relay.sock
apt_proxy=$root/etc/apt/apt.conf.d/99fresh-machine-check-relay
socat "UNIX-LISTEN:$relay_socket,fork,unlink-early,mode=600" "TCP:$mirror_host:$mirror_port" &
relay_pid=$!
echo 'Acquire::http::Proxy "http://127.0.0.1:3142";' >"$apt_proxy"

run_log=$root/root/run-command.log
echo "fresh-machine-check: step 1: bash scripts/run-one-node.sh, the first steps and the stop," \
  "in a private network namespace (log: $run_log)"
run_status=0
{ time unshare --mount --net --fork --propagation private bash -c "
    set -e
    root=\$1
    $mount_root
    ip link set lo up
    ip link add eth0 type veth peer name eth0-peer
    ip link set eth0-peer up
    ip addr add 10.213.0.2/24 dev eth0
    ip link set eth0 up
    ip route add default via 10.213.0.1 dev eth0
    socat TCP-LISTEN:3142,bind=127.0.0.1,fork,reuseaddr UNIX-CONNECT:\$2 &
    chroot \"\$root\" $in_root 'cd /root/quellith && bash test/scripts/run_command_test.sh --here'
  " bash "$root" "$relay_socket" >"$run_log" 2>&1 || run_status=$?; } 2>"$root.wall"
kill "$relay_pid" 2>/dev/null || true
rm -f "$apt_proxy" "$relay_socket"
echo
grep -E '^run_command_test:|Ready|^hello|^\$ qlctl' "$run_log" || tail -40 "$run_log"
report_time "step 1 (run command, status $run_status)" "$root.wall"
if [ "$run_status" -ne 0 ]; then
  keep=1
  tail -60 "$run_log" >&2
  die "the run command failed; the root and its log stay at $root"
fi

# Step 2: the test command, as CI runs it (in the machine's network).
log=$root/root/ci-run.log
echo "fresh-machine-check: step 2: bash .ci/run in the new root (log: $log)"
status=0
{ time unshare --mount --propagation private bash -c "
    set -e
    root=\$1
    $mount_root
    exec chroot \"\$root\" $in_root 'cd /root/quellith && bash .ci/run'
  " bash "$root" >"$log" 2>&1 || status=$?; } 2>"$root.wall"

echo
echo "fresh-machine-check: CTest summary"
sed -n '/tests passed/,$p' "$log" | grep -v '^$' || tail -30 "$log"
echo
echo "fresh-machine-check: commit $commit"
report_time "step 2 (.ci/run, exit status $status)" "$root.wall"
[ "$status" -eq 0 ] || { keep=1; die "the run failed; the root and its log stay at $root"; }
