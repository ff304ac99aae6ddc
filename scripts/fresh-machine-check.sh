#!/usr/bin/env bash
# Checks that the README's test command needs nothing but itself on a fresh
# Debian 12 machine: makes a minimal Debian 12 root with debootstrap from
# Debian's archive, copies a clean clone of the current commit into it and
# runs `bash .ci/run` there, as root, in a private mount namespace with
# /proc, /sys and /dev bound in. Prints CTest's summary and the CPU time.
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
# The run builds everything from cold, so it takes long (about 40 minutes on
# two cores). Not part of .ci/run: run it before a change to the set-up or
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

log=$root/root/ci-run.log
echo "fresh-machine-check: bash .ci/run in the new root (log: $log)"
status=0
# bash's time: wall, then user and system CPU of the run and every
# descendant it waited for.
TIMEFORMAT='%R %U %S'
{ time unshare --mount --propagation private bash -c '
    set -e
    root=$1
    mount -t proc proc "$root/proc"
    mount --rbind /sys "$root/sys"
    mount --rbind /dev "$root/dev"
    exec chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin \
      LANG=C.UTF-8 /bin/bash -c "cd /root/quellith && bash .ci/run"
  ' bash "$root" >"$log" 2>&1 || status=$?; } 2>"$root.wall"
read -r wall user sys <"$root.wall"
rm -f "$root.wall"
cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN {printf "%.0f", u + s}')

echo
echo "fresh-machine-check: CTest summary"
sed -n '/tests passed/,$p' "$log" | grep -v '^$' || tail -30 "$log"
echo
echo "fresh-machine-check: commit $commit, .ci/run exit status $status," \
  "${wall%.*} s wall, ${cpu} CPU-seconds (${user%.*} user + ${sys%.*} system)"
[ "$status" -eq 0 ] || { keep=1; die "the run failed; the root and its log stay at $root"; }
