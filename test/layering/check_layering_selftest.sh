#!/usr/bin/env bash
# Plants one forbidden include of each kind and one forbidden link in a small
# tree and checks that the layering check names every one of them, and that
# it passes the same tree without them.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

mkdir -p "$tree"/{pkg/clientset,pkg/api/v1,util/db,util/common,util/continuous-ip}
printf '#include "util/db/table.h"\n#include <string>\n' > "$tree/util/db/table.cpp"
printf '#include "pkg/api/v1/types.h"\n#include "util/log/log.h"\n' > "$tree/pkg/api/v1/codec.cpp"
printf '#include "util/restful/client.h"\n' > "$tree/pkg/clientset/client.cpp"
printf 'share-quellith-apiserver quellith_apiserver_app quellith_db\nqlctl quellith_clientset\n' > "$tree/links.txt"

if ! out=$(bash "$here/check_layering.sh" "$here/rules.txt" "$tree" "$tree/links.txt"); then
  echo "clean tree refused:"; echo "$out"; exit 1
fi

printf '#include "util/db/table.h"\n' >> "$tree/pkg/clientset/client.cpp"
printf '  #  include "pkg/database/nodes/nodes.h"\n' > "$tree/util/common/env.h"
printf '#include "util/restful/client.h"\n' >> "$tree/pkg/api/v1/codec.cpp"
printf '#include "pkg/api/v1/ipv4.h"\n' > "$tree/util/continuous-ip/ranges.cpp"
printf 'share-quellith-agent quellith_clientset quellith_database_nodes\n' >> "$tree/links.txt"

if out=$(bash "$here/check_layering.sh" "$here/rules.txt" "$tree" "$tree/links.txt"); then
  echo "planted violations passed:"; echo "$out"; exit 1
fi
expected=(
  'pkg/clientset/client.cpp:2 includes "util/db/table.h"'
  'util/common/env.h:1 includes "pkg/database/nodes/nodes.h"'
  'pkg/api/v1/codec.cpp:3 includes "util/restful/client.h"'
  'util/continuous-ip/ranges.cpp:1 includes "pkg/api/v1/ipv4.h"'
  'target share-quellith-agent links quellith_database_nodes'
)
for line in "${expected[@]}"; do
  if ! grep -qF "$line" <<<"$out"; then
    echo "missing: $line"; echo "$out"; exit 1
  fi
done
[ "$(grep -c '^layering: .* includes \|^layering: target ' <<<"$out")" = 5 ] || { echo "unexpected extra report:"; echo "$out"; exit 1; }
echo "selftest: ok"
