#!/usr/bin/env bash
# Checks the project's layering rules.
#   check_layering.sh RULES SOURCE_ROOT LINKS
# RULES: see rules.txt. LINKS: one line per target with every project library
# it links (written by cmake/Layering.cmake at configure time).
# Prints one line per violation and exits 1 when there is any.
set -uo pipefail

rules=$1 root=$2 links=$3
violations=0

report() {
  echo "layering: $*"
  violations=$((violations + 1))
}

# Prints "<file>:<line>:<included path>" for every project include under a folder.
project_includes() {
  local folder=$1
  [ -d "$root/$folder" ] || return 0
  (cd "$root" && grep -rnE --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$folder") |
    sed -E 's/^([^:]*:[0-9]+):[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]*)".*/\1:\2/'
}

under() {  # under PATH FOLDER
  [[ $1 == "$2" || $1 == "$2"/* ]]
}

is_project_path() {
  case $1 in pkg/* | util/* | cmd/* | platform/* | test/* | bench/* | fuzz/*) return 0 ;; esac
  return 1
}

matches_any() {  # matches_any NAME PATTERN...
  local name=$1 pattern
  shift
  for pattern in "$@"; do
    # shellcheck disable=SC2053
    [[ $name == $pattern ]] && return 0
  done
  return 1
}

store_libs=()
store_linkers=()

check_never() {
  local folder=$1 banned=() excepted=() in_except=0 word
  shift
  for word in "$@"; do
    if [ "$word" = except ]; then in_except=1; continue; fi
    if [ $in_except = 1 ]; then excepted+=("$word"); else banned+=("$word"); fi
  done
  local entry file included ban ex skip
  while IFS= read -r entry; do
    [ -n "$entry" ] || continue
    file=${entry%%:*}
    included=${entry##*:}
    skip=0
    for ex in "${excepted[@]}"; do under "$file" "$ex" && skip=1; done
    [ $skip = 1 ] && continue
    for ban in "${banned[@]}"; do
      if under "$included" "$ban"; then
        report "${entry%:*} includes \"$included\": $folder may not include $ban"
      fi
    done
  done < <(project_includes "$folder")
}

check_only() {
  local folder=$1 entry included allowed ok
  shift
  while IFS= read -r entry; do
    [ -n "$entry" ] || continue
    included=${entry##*:}
    is_project_path "$included" || continue
    ok=0
    for allowed in "$@"; do under "$included" "$allowed" && ok=1; done
    [ $ok = 1 ] || report "${entry%:*} includes \"$included\": $folder may include only $*"
  done < <(project_includes "$folder")
}

check_links() {
  local target deps dep
  while read -r target deps; do
    [ -n "$target" ] || continue
    matches_any "$target" "${store_libs[@]}" && continue
    matches_any "$target" "${store_linkers[@]}" && continue
    for dep in $deps; do
      if matches_any "$dep" "${store_libs[@]}"; then
        report "target $target links $dep: only the API server may link the store"
      fi
    done
  done < "$links"
}

while read -r kind rest; do
  # shellcheck disable=SC2086
  set -- $rest
  case $kind in
    never) check_never "$@" ;;
    only) check_only "$@" ;;
    store-lib) store_libs+=("$@") ;;
    may-link-store) store_linkers+=("$@") ;;
    *) echo "layering: unknown rule '$kind' in $rules" >&2; exit 2 ;;
  esac
done < <(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$rules")

[ ${#store_libs[@]} -gt 0 ] && check_links

if [ $violations -gt 0 ]; then
  echo "layering: $violations violation(s)"
  exit 1
fi
echo "layering: ok"
