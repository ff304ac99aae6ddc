#!/usr/bin/env bash
# Checks that the scripts read the node env file as the programs do.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../scripts/node-env.sh
. "$here/../../scripts/node-env.sh"

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0

# check NAME WANT_STATUS WANT_VALUE FILE_TEXT
check() {
  local name=$1 want_status=$2 want=$3 got status
  printf '%b' "$4" > "$dir/env"
  got=$(node_env_value NODE_IP "$dir/env")
  status=$?
  if [ "$status" != "$want_status" ] || [ "$got" != "$want" ]; then
    printf 'FAIL %s: status %s value %q, want status %s value %q\n' \
      "$name" "$status" "$got" "$want_status" "$want"
    failures=$((failures + 1))
  fi
}

check plain 0 10.0.0.5 'NODE_TYPE=server\nNODE_IP=10.0.0.5\n'
check quoted 0 10.0.0.5 'NODE_IP="10.0.0.5"\n'
check crlf 0 10.0.0.5 'NODE_IP=10.0.0.5\r\nNODE_TYPE=server\r\n'
check comment-skipped 0 10.0.0.7 '# NODE_IP=1.1.1.1\n  #NODE_IP=2.2.2.2\nNODE_IP=10.0.0.7\n'
check key-trimmed 0 10.0.0.8 '  NODE_IP\t=10.0.0.8\n'
check blank-kept 0 ' 10.0.0.9' 'NODE_IP= 10.0.0.9\n'
check first-wins 0 10.0.0.1 'NODE_IP=10.0.0.1\nNODE_IP=10.0.0.2\n'
check equals-kept 0 'a=b' 'NODE_IP=a=b\n'
check other-key 0 '' 'MY_NODE_IP=10.0.0.3\nNODE_IPS=10.0.0.4\n'
check missing 0 '' 'NODE_TYPE=server\n'
check long-line 1 '' "$(head -c 70000 /dev/zero | tr '\0' x)\\nNODE_IP=10.0.0.5\\n"
if node_env_value NODE_IP "$dir/absent" 2>/dev/null; then
  echo "FAIL absent file: read without error"
  failures=$((failures + 1))
fi

for good in 10.0.0.5 127.0.0.1 fd00::1 ::1; do
  usable_address "$good" || { echo "FAIL usable_address refuses $good"; failures=$((failures + 1)); }
done
for bad in '' ' 10.0.0.5' $'10.0.0.5\r' '10.0.0.5 # node' 'a=b' '10.0.0.5:80x' '10.0.0.5:80' 'host.example'; do
  if usable_address "$bad"; then
    printf 'FAIL usable_address takes %q\n' "$bad"
    failures=$((failures + 1))
  fi
done
[ "$(url_host fd00::1)" = '[fd00::1]' ] || { echo "FAIL url_host"; failures=$((failures + 1)); }

[ "$failures" = 0 ] && echo "all node env checks passed"
exit "$((failures != 0))"
