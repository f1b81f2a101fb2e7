#!/usr/bin/env bash
# Starts the test peers as `make test` does and keeps them up until it gets a
# signal, for running single tests by hand:
#   bash scripts/peers.sh &      # prints the env file once the peers are up
#   source /tmp/korvane-peers.XXXX/env; ctest --test-dir build -R mysql
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
# shellcheck source=scripts/peer-lib.sh
source scripts/peer-lib.sh
export -p | grep -E ' KORVANE_(TEST|PEER)_' >"$KORVANE_PEER_DIR/env"
echo "peers up ($peer_failures failed); env: $KORVANE_PEER_DIR/env"
trap 'exit 0' INT TERM
while :; do sleep 3600 & wait $!; done
