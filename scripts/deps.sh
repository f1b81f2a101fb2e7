#!/usr/bin/env bash
# Installs the Debian packages named in deps/apt-*.txt (one per line, # comments)
# that are missing, and the web client's npm packages when they are stale.
set -euo pipefail
cd "$(dirname "$0")/.."

wanted=$(cat deps/apt-*.txt | sed 's/#.*//' | tr -s ' \t' '\n' | grep -v '^$' | sort -u)
missing=()
for pkg in $wanted; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
if ((${#missing[@]})); then
  echo "deps: installing ${missing[*]}"
  SUDO=""
  [[ $(id -u) -eq 0 ]] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [[ -f web/package.json ]]; then
  stamp=web/node_modules/.korvane-stamp
  if [[ ! -f $stamp || web/package-lock.json -nt $stamp ]]; then
    (cd web && npm ci --no-audit --no-fund)
    touch "$stamp"
  fi
fi
