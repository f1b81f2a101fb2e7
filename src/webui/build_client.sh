#!/usr/bin/env bash
# Builds the browser client into <out>/dist and turns it into a C++ source:
#   build_client.sh <web dir> <out dir>
# Installs the npm packages first when a fresh clone has none.
set -euo pipefail
web=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
if [[ ! -d $web/node_modules ]]; then
  (cd "$web" && npm ci --no-audit --no-fund)
fi
mkdir -p "$out"
(cd "$web" && npx --no-install vite build --logLevel warn --outDir "$out/dist" --emptyOutDir)
node "$here/embed_assets.mjs" "$out/dist" "$out"
