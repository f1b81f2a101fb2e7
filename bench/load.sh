#!/usr/bin/env bash
# Load test of the whole server: logged-in clients through the request mix of
# bench/load/routes.py (console runs on SQLite and MariaDB, some cancelled,
# some abandoned mid-request; connection lists, history pages, saved-query
# writes, activity searches, table structure changes in a database of their own), while other connections send request bodies a
# byte at a time and a few send oversized bodies. Loopback only; stops by
# itself after DURATION. Starts its own peers (scripts/peer-lib.sh) and its
# own server with a fresh data directory.
#
#   bench/load.sh [build-dir]      (default: build, as make test leaves it)
# Environment: CLIENTS (200), DURATION (60 s), SLOW (2000 connections),
#   OVERSIZED (4 bodies), PROCS (client processes, 4).
#
# Prints requests/s, p50/p99 per route and the outcomes, the server's peak
# resident memory and its open descriptors before and after. Fails when a
# client saw an error (other than the cancellations and disconnects it asked
# for) or when the descriptors do not come back to where they started (the
# pools' connections to the peers are counted apart: they stay open by design).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
BUILD=${1:-build}
[[ $BUILD == /* ]] || BUILD=$ROOT/$BUILD
CLIENTS=${CLIENTS:-200}
DURATION=${DURATION:-60}
SLOW=${SLOW:-2000}
OVERSIZED=${OVERSIZED:-4}
PROCS=${PROCS:-4}

[[ -x $BUILD/korvane ]] || bash scripts/build.sh "$BUILD"

# shellcheck source=scripts/peer-lib.sh
source scripts/peer-lib.sh
[[ -n ${KORVANE_TEST_MYSQL:-} ]] || { echo "the MariaDB peer did not start" >&2; exit 1; }

work=$KORVANE_PEER_DIR/load
mkdir -p "$work/data"
server_pid=""
finish() {
  local rc=$?
  set +e  # a peer that is already gone must not change the run's status
  if [[ -n $server_pid ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  stop_peers
  exit $rc
}
trap finish EXIT

# The slow connections alone need 2,000 descriptors on each side.
ulimit -n "$(ulimit -Hn)"
port=$(free_port)
"$BUILD/korvane" -host 127.0.0.1 -port "$port" -data-dir "$work/data" >"$work/server.log" 2>&1 &
server_pid=$!
wait_port "$port" 30 || { echo "korvane did not start:"; tail -20 "$work/server.log"; exit 1; }

# Descriptors apart from the pools' connections to the peers (which stay
# open up to the pools' idle limits by design), and those connections.
peer_ports=$(env | grep '^KORVANE_TEST_' | grep -oE '(127\.0\.0\.1|localhost|\[::1\]):[0-9]+' | sed 's/.*://' | sort -u)
# shellcheck disable=SC2086
fd_counts() { python3 bench/load/fds.py "$server_pid" $peer_ports; }
fds() { fd_counts | cut -d' ' -f1; }
pooled() { fd_counts | cut -d' ' -f2; }
status_kb() { awk -v k="$1:" '$1 == k { print $2 }' "/proc/$server_pid/status"; }

mysql_addr=$KORVANE_TEST_MYSQL
args=(--port "$port" --sqlite-path "$work/target.db"
  --mysql-host "${mysql_addr%:*}" --mysql-port "${mysql_addr##*:}"
  --mysql-user "$KORVANE_TEST_MYSQL_LIMITED_USER" --mysql-password "$KORVANE_TEST_MYSQL_LIMITED_PASSWORD"
  --mysql-db "$KORVANE_TEST_MYSQL_DB"
  --ddl-user "$KORVANE_TEST_MYSQL_USER" --ddl-password "$KORVANE_TEST_MYSQL_PASSWORD")
if [[ -n ${KORVANE_TEST_REDIS:-} ]]; then
  args+=(--redis-host "${KORVANE_TEST_REDIS%:*}" --redis-port "${KORVANE_TEST_REDIS##*:}"
    --redis-password "$KORVANE_TEST_REDIS_PASSWORD")
fi
if [[ -n ${KORVANE_TEST_MONGO:-} ]]; then
  args+=(--mongo-host "${KORVANE_TEST_MONGO%:*}" --mongo-port "${KORVANE_TEST_MONGO##*:}"
    --mongo-user "$KORVANE_TEST_MONGO_USER" --mongo-password "$KORVANE_TEST_MONGO_PASSWORD")
fi

# Set-up, one call of each route, then a short burst of the full mix without
# the slow bodies: pools grow to their working size there, and what stays for
# the server's life is counted in the starting figures.
python3 bench/load/load.py "${args[@]}" --setup-only
python3 bench/load/load.py "${args[@]}" --clients "$CLIENTS" --duration "${WARMUP:-8}" --procs "$PROCS" \
  --slow 0 --oversized 0 >"$work/warmup.out" || { cat "$work/warmup.out"; exit 1; }
sleep 2
fds_before=$(fds)
pooled_before=$(pooled)
rss_before=$(status_kb VmRSS)

rc=0
python3 bench/load/load.py "${args[@]}" --clients "$CLIENTS" --duration "$DURATION" --procs "$PROCS" \
  --slow "$SLOW" --oversized "$OVERSIZED" --json "$work/figures.json" || rc=$?

# Connections the clients left wind down on the server's own time-outs.
fds_after=$(fds)
for ((i = 0; i < 60 && fds_after > fds_before; i++)); do
  sleep 1
  fds_after=$(fds)
done
pooled_after=$(pooled)
rss_after=$(status_kb VmRSS)
peak=$(status_kb VmHWM)
kill -0 "$server_pid" 2>/dev/null || { echo "korvane died:"; tail -30 "$work/server.log"; exit 1; }

echo "server: peak RSS $((peak / 1024)) MiB (start $((rss_before / 1024)) MiB, end $((rss_after / 1024)) MiB)"
echo "server: open descriptors $fds_before before, $fds_after after (waited ${i} s);" \
  "pooled peer connections $pooled_before before, $pooled_after after"
if ((fds_after > fds_before)); then
  echo "descriptors did not return to the start:"
  ls -l "/proc/$server_pid/fd" | awk '{ print $NF }' | sed -E 's/[0-9]+/N/g' | sort | uniq -c | sort -rn | head
  rc=1
fi
exit $rc
