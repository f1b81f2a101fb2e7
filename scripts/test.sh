#!/usr/bin/env bash
# Runs every test: starts the test peers on free loopback ports, runs ctest and
# every extra suite, stops the peers it started, and ends with one line
# "N passed, N failed" summing all suites. Exits non-zero when anything failed.
#
# Peers: each tests/peers/<name>.sh defines peer_<name>_start (dashes become
# underscores). It starts its servers under "$KORVANE_PEER_DIR/<name>", appends
# every pid it starts to "$KORVANE_PEER_DIR/pids", exports the variables the
# tests read (KORVANE_TEST_...), and returns non-zero when the peer cannot start.
#
# Suites: each tests/suites/<name>.sh runs with the peers' variables set and
# "$KORVANE_BUILD_DIR" pointing at the build; its last output line is
# "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
export KORVANE_BUILD_DIR=$ROOT/${1:-build}
export KORVANE_PEER_DIR
KORVANE_PEER_DIR=$(mktemp -d /tmp/korvane-peers.XXXXXX)
touch "$KORVANE_PEER_DIR/pids"

stop_peers() {
  local pid
  # Newest first, so helpers die before the servers they watch.
  for pid in $(tac "$KORVANE_PEER_DIR/pids" 2>/dev/null); do
    kill "$pid" 2>/dev/null
  done
  sleep 0.5
  for pid in $(tac "$KORVANE_PEER_DIR/pids" 2>/dev/null); do
    kill -9 "$pid" 2>/dev/null
  done
  rm -rf "$KORVANE_PEER_DIR"
}
trap stop_peers EXIT

# Returns a TCP port on 127.0.0.1 that nothing listens on right now and that
# this run has not handed out before (the kernel may offer a port again before
# the server it went to has bound it).
free_port() {
  local p
  while :; do
    p=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')
    grep -qx "$p" "$KORVANE_PEER_DIR/ports" 2>/dev/null && continue
    echo "$p" >>"$KORVANE_PEER_DIR/ports"
    echo "$p"
    return 0
  done
}
# wait_port PORT [SECONDS]: waits until something accepts on 127.0.0.1:PORT.
wait_port() {
  local port=$1 limit=${2:-30} i
  for ((i = 0; i < limit * 10; i++)); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
export -f free_port wait_port

peer_failures=0
for f in tests/peers/*.sh; do
  [[ -e $f ]] || continue
  name=$(basename "$f" .sh)
  fn="peer_${name//-/_}_start"
  # shellcheck disable=SC1090
  source "$f"
  mkdir -p "$KORVANE_PEER_DIR/$name"
  if ! "$fn" >"$KORVANE_PEER_DIR/$name.log" 2>&1; then
    echo "peer $name failed to start:"
    tail -20 "$KORVANE_PEER_DIR/$name.log"
    peer_failures=$((peer_failures + 1))
  fi
done
# Tests that need a peer fail without it in CI; locally they may skip.
if [[ ${CI:-} == true ]]; then
  export KORVANE_TEST_REQUIRE_PEERS=1
fi

passed=0
failed=$peer_failures

ctest_out=$KORVANE_PEER_DIR/ctest.out
ctest --test-dir "$KORVANE_BUILD_DIR" --output-on-failure -j "$(nproc)" --timeout 600 2>&1 | tee "$ctest_out"
line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$ctest_out" | tail -1)
if [[ $line =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
  f=${BASH_REMATCH[1]}
  t=${BASH_REMATCH[2]}
  passed=$((passed + t - f))
  failed=$((failed + f))
elif ! grep -q 'No tests were found' "$ctest_out"; then
  failed=$((failed + 1))
fi

for s in tests/suites/*.sh; do
  [[ -e $s ]] || continue
  out=$KORVANE_PEER_DIR/suite-$(basename "$s").out
  bash "$s" 2>&1 | tee "$out"
  rc=${PIPESTATUS[0]}
  line=$(grep -E '([0-9]+) passed, ([0-9]+) failed' "$out" | tail -1)
  if [[ $line =~ ([0-9]+)\ passed,\ ([0-9]+)\ failed ]]; then
    passed=$((passed + BASH_REMATCH[1]))
    failed=$((failed + BASH_REMATCH[2]))
    [[ $rc -ne 0 && ${BASH_REMATCH[2]} -eq 0 ]] && failed=$((failed + 1))
  else
    echo "suite $s printed no summary (exit $rc)"
    failed=$((failed + 1))
  fi
done

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
