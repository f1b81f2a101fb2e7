#!/usr/bin/env bash
# Query export and console run through the console's HTTP routes
# (query_bench_server: the real service, router and HTTP server over a MySQL
# pool) against the MariaDB peer:
#   - CSV export of a 1,000,000-row table (INT key, VARCHAR(32), DECIMAL(12,2),
#     DATETIME) to /dev/null, and `mariadb --batch --quick` on the same SELECT,
#     best of three each: both times, rows/s and the ratio (client / ours,
#     target >= 1); the server's peak resident memory during the export;
#   - the same peak memory with 5,000,000 rows (must stay flat; skip with
#     KORVANE_BENCH_BIG=0);
#   - console runs of "SELECT * FROM t LIMIT 1000": median and p99 of 200.
#
#   bench/query/export.sh [BUILD_DIR]   (a Release build: ninja -C BUILD_DIR query_bench_server)
# Uses KORVANE_TEST_MYSQL... when set, else starts the MariaDB test peer.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
ROWS=${KORVANE_BENCH_ROWS:-1000000}
BIG=${KORVANE_BENCH_BIG:-5000000}
BIN=$BUILD/bench/query/query_bench_server
[[ -x $BIN ]] || { echo "build $BIN first (ninja -C $BUILD query_bench_server)"; exit 1; }

SCRATCH=$(mktemp -d /tmp/korvane-qbench.XXXXXX)
SERVER_PID=""
cleanup() {
  [[ -n $SERVER_PID ]] && kill "$SERVER_PID" 2>/dev/null && wait "$SERVER_PID" 2>/dev/null
  if [[ -f $SCRATCH/pids ]]; then for p in $(cat "$SCRATCH/pids"); do kill "$p" 2>/dev/null; done; sleep 1; fi
  rm -rf "$SCRATCH"
}
trap cleanup EXIT
# shellcheck source=bench/mariadb-peer.sh
source bench/mariadb-peer.sh
bench_mariadb "$SCRATCH"
HOST=${KORVANE_TEST_MYSQL%:*}
PORT=${KORVANE_TEST_MYSQL##*:}
DB=${KORVANE_TEST_MYSQL_DB:-korvane_test}
client() { mariadb --no-defaults -h "$HOST" -P "$PORT" -u "$KORVANE_TEST_MYSQL_USER" -p"$KORVANE_TEST_MYSQL_PASSWORD" "$DB" "$@"; }

make_table() {
  client -e "CREATE OR REPLACE TABLE bench_export (id INT PRIMARY KEY, name VARCHAR(32), amount DECIMAL(12,2),
             created DATETIME) ENGINE=InnoDB;
             INSERT INTO bench_export SELECT seq, CONCAT('name-', seq), seq / 7, '2024-01-01' + INTERVAL seq SECOND
             FROM seq_1_to_$1;"
  client --batch --quick -e "SELECT * FROM bench_export" >/dev/null  # warm the buffer pool
}

start_server() {
  "$BIN" >"$SCRATCH/server.out" 2>"$SCRATCH/server.err" &
  SERVER_PID=$!
  for _ in $(seq 100); do grep -q '^port ' "$SCRATCH/server.out" 2>/dev/null && break; sleep 0.05; done
  HTTP_PORT=$(awk '/^port /{print $2}' "$SCRATCH/server.out")
  [[ -n $HTTP_PORT ]] || { cat "$SCRATCH/server.err"; exit 1; }
}
stop_server() { kill "$SERVER_PID"; wait "$SERVER_PID" 2>/dev/null || true; SERVER_PID=""; }

BODY="{\"database\":\"$DB\",\"sql\":\"SELECT * FROM bench_export\",\"format\":\"csv\"}"
export_once() {
  curl -sS -o /dev/null -w '%{size_download}' -X POST -H 'Content-Type: application/json' -d "$BODY" \
    "http://127.0.0.1:$HTTP_PORT/api/v1/connections/1/query/export"
}
# Peak resident memory (kB) of the server while one export runs, sampled every 20 ms.
export_peak_kb() {
  local peak=0 rss
  export_once >"$SCRATCH/size" &
  local cp=$!
  while kill -0 "$cp" 2>/dev/null; do
    rss=$(awk '/^VmRSS/{print $2}' "/proc/$SERVER_PID/status")
    ((rss > peak)) && peak=$rss
    sleep 0.02
  done
  wait "$cp"
  echo "$peak"
}
now() { date +%s.%N; }

make_table "$ROWS"
start_server
best_ours=999999
best_cli=999999
for _ in 1 2 3; do
  t0=$(now); size=$(export_once); t1=$(now)
  client --batch --quick -e "SELECT * FROM bench_export" >/dev/null
  t2=$(now)
  best_ours=$(echo "o=$t1-$t0; if (o < $best_ours) o else $best_ours" | bc -l)
  best_cli=$(echo "c=$t2-$t1; if (c < $best_cli) c else $best_cli" | bc -l)
done
peak1=$(export_peak_kb)
echo "rows: $ROWS, CSV bytes: $size"
printf 'export (ours):            %.3f s  %.0f rows/s\n' "$best_ours" "$(echo "$ROWS / $best_ours" | bc -l)"
printf 'mariadb --batch --quick:  %.3f s  %.0f rows/s\n' "$best_cli" "$(echo "$ROWS / $best_cli" | bc -l)"
printf 'ratio (client time / ours): %.2f  (target >= 1)\n' "$(echo "$best_cli / $best_ours" | bc -l)"
echo "server peak RSS during the export ($ROWS rows): $((peak1 / 1024)) MB"

# Console runs over a keep-alive connection.
python3 - "$HTTP_PORT" "$DB" <<'PY'
import http.client, json, sys, time
port, db = int(sys.argv[1]), sys.argv[2]
conn = http.client.HTTPConnection("127.0.0.1", port)
body = json.dumps({"database": db, "sql": "SELECT * FROM bench_export LIMIT 1000"})
times = []
for i in range(220):
    t = time.perf_counter()
    conn.request("POST", "/api/v1/connections/1/query", body, {"Content-Type": "application/json"})
    r = conn.getresponse(); data = r.read()
    if i >= 20: times.append((time.perf_counter() - t) * 1000)
    assert r.status == 200 and json.loads(data)["code"] == 0, data[:200]
times.sort()
print("console SELECT ... LIMIT 1000 (200 runs): median %.2f ms, p99 %.2f ms, reply %d bytes"
      % (times[len(times) // 2], times[int(len(times) * 0.99) - 1], len(data)))
PY
stop_server

drop_table() { client -e "DROP TABLE IF EXISTS bench_export"; }
trap 'drop_table; cleanup' EXIT

if [[ $BIG != 0 ]]; then
  make_table "$BIG"
  start_server
  peak2=$(export_peak_kb)
  stop_server
  echo "server peak RSS during the export ($BIG rows): $((peak2 / 1024)) MB"
fi
