#!/usr/bin/env bash
# Our Redis client against redis-benchmark and redis-cli on one fresh server:
#   100,000 GET round trips (one connection, no pipelining) and a SCAN of
#   1,000,000 keys. Prints each figure and the ratio ours/theirs in time.
# Usage: bench/redis/run.sh [BUILD_DIR]   (needs the redis_bench target built,
# preferably in a release build)
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
BIN=$BUILD/bench/redis/redis_bench
[[ -x $BIN ]] || { echo "build $BIN first (ninja -C $BUILD redis_bench)"; exit 1; }
D=$(mktemp -d /tmp/korvane-redis-bench.XXXXXX)
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')
redis-server --bind 127.0.0.1 --port "$PORT" --dir "$D" --save '' --appendonly no --daemonize no \
  --enable-debug-command local --logfile "$D/redis.log" &
PID=$!
trap 'kill $PID 2>/dev/null; wait $PID 2>/dev/null; rm -rf "$D"' EXIT
for _ in $(seq 100); do redis-cli -p "$PORT" ping >/dev/null 2>&1 && break; sleep 0.1; done
N=${N:-100000}
KEYS=${KEYS:-1000000}
# redis-cli 7.0 --scan sends SCAN without COUNT (the server default, 10).
SCAN_COUNT=10

now() { date +%s.%N; }
ratio() { python3 -c "print(f'{$1/$2:.2f}')"; }

redis-cli -p "$PORT" set bench:key xxx >/dev/null
# redis-benchmark: one client, no pipelining; "-q" prints requests per second.
theirs_get=$(redis-benchmark -p "$PORT" -c 1 -P 1 -n "$N" -t get -q | grep -oE '[0-9.]+ requests per second' | cut -d' ' -f1)
ours_get=$("$BIN" get "127.0.0.1:$PORT" "$N" | awk '{print $4}')
# Again, in the other order, so warm-up favours neither.
ours_get2=$("$BIN" get "127.0.0.1:$PORT" "$N" | awk '{print $4}')
theirs_get2=$(redis-benchmark -p "$PORT" -c 1 -P 1 -n "$N" -t get -q | grep -oE '[0-9.]+ requests per second' | cut -d' ' -f1)
theirs_set=$(redis-benchmark -p "$PORT" -c 1 -P 1 -n "$N" -t set -q | grep -oE '[0-9.]+ requests per second' | cut -d' ' -f1)
ours_set=$("$BIN" set "127.0.0.1:$PORT" "$N" | awk '{print $4}')

redis-cli -p "$PORT" debug populate "$KEYS" bench:k >/dev/null
t0=$(now)
theirs_n=$(redis-cli -p "$PORT" --scan | wc -l)
t1=$(now)
theirs_scan=$(python3 -c "print($t1-$t0)")
ours_line=$("$BIN" scan "127.0.0.1:$PORT" "$SCAN_COUNT")
ours_n=$(echo "$ours_line" | awk '{print $2}')
ours_scan=$(echo "$ours_line" | awk '{print $3}')
big_line=$("$BIN" scan "127.0.0.1:$PORT" 1000)

echo "GET round trips ($N): ours $ours_get/s, $ours_get2/s; redis-benchmark $theirs_get/s, $theirs_get2/s"
echo "  time ratio ours/theirs: $(ratio "($theirs_get+$theirs_get2)" "($ours_get+$ours_get2)")"
echo "SET round trips ($N): ours $ours_set/s; redis-benchmark $theirs_set/s"
echo "  time ratio ours/theirs: $(ratio "$theirs_set" "$ours_set")"
echo "SCAN of $KEYS keys (COUNT $SCAN_COUNT): ours $ours_n keys in ${ours_scan}s; redis-cli --scan $theirs_n keys in $(printf %.3f "$theirs_scan")s"
echo "  time ratio ours/theirs: $(ratio "$ours_scan" "$theirs_scan")"
echo "  ours with COUNT 1000 (as the key browser pages): $(echo "$big_line" | awk '{print $2}') keys in $(echo "$big_line" | awk '{print $3}')s"
