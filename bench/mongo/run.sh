#!/usr/bin/env bash
# The MongoDB browser's figures: parse and rewrite throughput, cell rendering,
# and one form find through the real server against the MongoDB test peer
# (10,000 documents in the collection; the route returns at most 5,000), with
# the server's peak memory.
# Usage: bench/mongo/run.sh [BUILD_DIR]   (needs korvane and mongo_bench built)
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
BENCH=$BUILD/bench/mongo/mongo_bench
SERVER=$BUILD/korvane
[[ -x $BENCH && -x $SERVER ]] || { echo "build $BENCH and $SERVER first"; exit 1; }

"$BENCH" parse 10
"$BENCH" render 100000

D=$(mktemp -d /tmp/korvane-mongo-bench.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$D"
}
trap cleanup EXIT
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'; }
wait_port() {
  for _ in $(seq 300); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0; sleep 0.1; done
  return 1
}

MPORT=$(free_port)
/usr/bin/python3 tests/peers/mongo_peer.py --port "$MPORT" --user bench --password bench-pw >"$D/peer.log" 2>&1 &
pids+=($!)
wait_port "$MPORT"
KPORT=$(free_port)
"$SERVER" -host 127.0.0.1 -port "$KPORT" -data-dir "$D/data" >"$D/server.log" 2>&1 &
SPID=$!
pids+=($SPID)
wait_port "$KPORT"

API=http://127.0.0.1:$KPORT/api/v1
J=$D/cookies
post() { curl -s -b "$J" -c "$J" -H 'Content-Type: application/json' -H 'X-Korvane-Lang: en-US' -d "$2" "$API$1"; }
post /auth/init '{"username":"admin","password":"bench-password"}' >/dev/null
post /auth/login '{"username":"admin","password":"bench-password"}' >/dev/null
ID=$(post /connections "{\"name\":\"bench\",\"type\":\"mongodb\",\"host\":\"127.0.0.1\",\"port\":$MPORT,\"username\":\"bench\",\"password\":\"bench-pw\"}" |
  python3 -c 'import json,sys; print(json.load(sys.stdin)["data"]["id"])')

# 10,000 documents of mixed types, 2,500 a script (a script holds at most 1 MiB).
python3 - "$D" <<'EOF'
import json, sys
def docs(a, b):
    return ", ".join(
        "{n: %d, name: 'customer %d', price: %d.25, big: NumberLong('%d'), at: ISODate('2024-01-02T03:04:05.%03dZ'), "
        "tags: ['a', 'b'], address: {city: 'Springfield', zip: %d}}" % (i, i, i % 1000, 9007199254740993 + i, i % 1000, 10000 + i)
        for i in range(a, b))
for k in range(4):
    script = "db.orders.insertMany([%s])" % docs(k * 2500, (k + 1) * 2500)
    json.dump({"database": "bench", "command": script}, open("%s/insert%d.json" % (sys.argv[1], k), "w"))
EOF
for k in 0 1 2 3; do
  post "/connections/$ID/mongo/command" "@$D/insert$k.json" >"$D/insert.out"
  python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); r=d["data"]["results"]; print("insert:", r[0]["result"]["message"] if r else d["data"].get("detail"))' "$D/insert.out"
done

base=$(awk '/VmRSS/ {print $2}' "/proc/$SPID/status")
t0=$(date +%s.%N)
post "/connections/$ID/mongo/find" '{"database":"bench","collection":"orders","limit":10000}' >"$D/find.json"
t1=$(date +%s.%N)
rows=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["data"]["rowCount"])' "$D/find.json")
peak=$(awk '/VmHWM/ {print $2}' "/proc/$SPID/status")
printf 'form find of a 10,000-document collection (limit 10000): %s rows, %s bytes in %.3f s\n' \
  "$rows" "$(stat -c %s "$D/find.json")" "$(python3 -c "print($t1-$t0)")"
echo "server memory: ${base} kB resident before the find, peak ${peak} kB"
