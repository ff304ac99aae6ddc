#!/usr/bin/env bash
# Checks that a program loads none of the banned shared libraries, directly
# or through another library.
#   check_program_libraries.sh PROGRAM BANNED...
# BANNED: library name prefixes such as libcpp-httplib or libssl. Prints one
# line per banned library the program loads and exits 1 when there is any.
set -uo pipefail

program=$1
shift
if [ ! -x "$program" ]; then
  echo "program-libraries: $program is not an executable file"
  exit 2
fi
if ! loaded=$(ldd "$program" 2>&1); then
  echo "program-libraries: ldd failed on $program: $loaded"
  exit 2
fi

found=0
while read -r name _; do
  for banned in "$@"; do
    if [[ $name == "$banned".* || $name == "$banned"-* ]]; then
      echo "program-libraries: $(basename "$program") links $name, which it may not load"
      found=$((found + 1))
    fi
  done
done <<<"$loaded"

[ $found -eq 0 ] || exit 1
echo "program-libraries: $(basename "$program") ok"
