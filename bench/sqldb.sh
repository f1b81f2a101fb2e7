#!/usr/bin/env bash
# Streams 1,000,000 rows of a four-column table through our SQL layer and,
# in the same run, through `mariadb --batch --quick` to /dev/null; prints
# both rates, the ratio (ours / client; target >= 1) and our peak memory at
# 10% and at 100% of the stream (must stay flat).
#
#   bench/sqldb.sh [BUILD_DIR]      (uses KORVANE_TEST_MYSQL... when set,
#                                    else starts the MariaDB test peer)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
ROWS=${KORVANE_BENCH_ROWS:-1000000}
BIN=$BUILD/bench/sqldb/sqldb_stream_bench
[[ -x $BIN ]] || { echo "build $BIN first (ninja -C $BUILD sqldb_stream_bench)"; exit 1; }

if [[ -z ${KORVANE_TEST_MYSQL:-} ]]; then
  PEERS=$(mktemp -d /tmp/korvane-bench.XXXXXX)
  trap 'for p in $(cat "$PEERS/pids"); do kill "$p" 2>/dev/null; done; sleep 1; rm -rf "$PEERS"' EXIT
  # shellcheck source=bench/mariadb-peer.sh
  source bench/mariadb-peer.sh
  bench_mariadb "$PEERS"
fi
HOSTPORT=$KORVANE_TEST_MYSQL
HOST=${HOSTPORT%:*}
PORT=${HOSTPORT##*:}
U=$KORVANE_TEST_MYSQL_LIMITED_USER
P=$KORVANE_TEST_MYSQL_LIMITED_PASSWORD
DB=$KORVANE_TEST_MYSQL_DB
client() { mariadb --no-defaults -h "$HOST" -P "$PORT" -u "$U" -p"$P" "$DB" "$@"; }

client -e "CREATE OR REPLACE TABLE bench_stream (id INT PRIMARY KEY, name VARCHAR(40), amount DOUBLE, created DATETIME)
           ENGINE=InnoDB;
           INSERT INTO bench_stream SELECT seq, CONCAT('name-', seq), seq / 7, '2024-01-01' + INTERVAL seq SECOND
           FROM seq_1_to_$ROWS;"

# Warm the buffer pool so both readers see the same server.
client --batch --quick -e "SELECT * FROM bench_stream" >/dev/null

# Best of three runs each, interleaved, so both readers see the same server.
cli_rate=0
our_rate=0
ours=""
for _ in 1 2 3; do
  t0=$(date +%s.%N)
  client --batch --quick -e "SELECT * FROM bench_stream" >/dev/null
  t1=$(date +%s.%N)
  r=$(python3 -c "print(round($ROWS / ($t1 - $t0)))")
  ((r > cli_rate)) && cli_rate=$r
  out=$("$BIN" "$HOSTPORT" "$U" "$P" "$DB" bench_stream)
  r=$(sed -E 's/.*rows_per_sec=([0-9]+).*/\1/' <<<"$out")
  if ((r > our_rate)); then
    our_rate=$r
    ours=$out
  fi
done
echo "ours:   $ours"
echo "client: rows=$ROWS rows_per_sec=$cli_rate (mariadb --batch --quick > /dev/null)"
python3 -c "print('ratio ours/client = %.2f' % ($our_rate / $cli_rate))"
client -e "DROP TABLE bench_stream"
