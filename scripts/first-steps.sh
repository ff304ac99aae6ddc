#!/usr/bin/env bash
# The README's first steps with qlctl on a running node, as root with the
# administrator's home configuration (~/.duzed-quellith/config, written by
# `qlctl config download -u admin`).
# Usage: bash scripts/first-steps.sh [--read-only]
#
#   --read-only  only show the networking and the nodes (run-one-node.sh
#                ends with this part)
#
# Without it, it also creates the job "hello", lists it once the scheduler
# has placed it (at most FIRST_STEPS_WAIT seconds, default 60), lists its
# task and deletes it. QLCTL names the client (default: qlctl on the PATH).
set -euo pipefail
qlctl=${QLCTL:-qlctl}
wait_s=${FIRST_STEPS_WAIT:-60}

step() {
  printf '\n$ qlctl %s\n' "$*"
  "$qlctl" "$@"
}

step networking list
step nodes list -o wide
if [ "${1:-}" = --read-only ]; then
  exit 0
fi

step jobs create -n hello
# The scheduler places one pending job per cycle; wait for "Running".
for _ in $(seq 1 "$wait_s"); do
  listed=$("$qlctl" jobs list -n hello || true)
  if grep -Eq '^hello[[:space:]]+Running[[:space:]]' <<<"$listed"; then
    break
  fi
  sleep 1
done
step jobs list
step tasks list
step jobs delete -n hello
