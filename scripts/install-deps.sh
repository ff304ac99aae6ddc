#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run.
# Idempotent: packages already present are left alone, and the package index
# is refreshed at most once per run. Nothing is fetched from outside Debian.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache git
  nlohmann-json3-dev libcpp-httplib-dev libyaml-cpp-dev libcli11-dev
  libspdlog-dev libfmt-dev
  libsoci-dev libboost-dev libsqlite3-dev libmariadb-dev mariadb-server mariadb-client
  libssl-dev libcrypt-dev libjwt-dev libgcrypt20-dev
  libsdbus-c++-dev dbus
  libgtest-dev libgmock-dev libbenchmark-dev lld
  clang-19 libclang-rt-19-dev llvm-19
  iproute2 procps ca-certificates
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages (${missing[*]}); run as root" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update
# mariadb-server's maintainer scripts try to start a service; there is no
# systemd here, so tell invoke-rc.d not to start anything during install.
policy=/usr/sbin/policy-rc.d
created_policy=0
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' > "$policy"
  chmod 755 "$policy"
  created_policy=1
fi
trap '[ "$created_policy" = 1 ] && rm -f "$policy"' EXIT
apt-get install -y --no-install-recommends "${missing[@]}"
