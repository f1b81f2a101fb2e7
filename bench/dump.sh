#!/usr/bin/env bash
# SQL dump export and import through the real server against the MariaDB peer:
#   - a table of ROWS rows (INT key, VARCHAR(32), DECIMAL(12,2), DATETIME,
#     TEXT of ~100 bytes) exported by POST .../export-sql to a file, then that
#     file uploaded by POST .../import-sql into a fresh database;
#   - for comparison `mariadb-dump db t | mariadb db2` on the same server, and
#     our file replayed by `mariadb` (the server's own share of the import);
#     best of two rounds each;
#   - each time, MB/s of dump text, the ratio (export + import) / (tool pipe)
#     (target <= 1.0, hard limit 1.5), and the server's peak resident memory
#     during the export and during the import;
#   - the same peaks with BIG rows (they must stay flat; skip with KORVANE_BENCH_BIG=0).
#
#   bench/dump.sh [BUILD_DIR]   (a Release build of the korvane executable)
# Uses KORVANE_TEST_MYSQL... when set, else starts the MariaDB test peer.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
ROWS=${KORVANE_BENCH_ROWS:-1000000}
BIG=${KORVANE_BENCH_BIG:-5000000}
BIN=$BUILD/korvane
[[ -x $BIN ]] || { echo "build $BIN first"; exit 1; }

SCRATCH=$(mktemp -d /tmp/korvane-dbench.XXXXXX)
SERVER_PID=""
cleanup() {
  [[ -n $SERVER_PID ]] && kill "$SERVER_PID" 2>/dev/null && wait "$SERVER_PID" 2>/dev/null
  if [[ -n ${HOST:-} ]]; then
    client -e "DROP DATABASE IF EXISTS bench_dump_src; DROP DATABASE IF EXISTS bench_dump_ours;
               DROP DATABASE IF EXISTS bench_dump_tool" 2>/dev/null || true
  fi
  if [[ -f $SCRATCH/pids ]]; then for p in $(cat "$SCRATCH/pids"); do kill "$p" 2>/dev/null; done; sleep 1; fi
  rm -rf "$SCRATCH"
}
trap cleanup EXIT
# shellcheck source=bench/mariadb-peer.sh
source bench/mariadb-peer.sh
bench_mariadb "$SCRATCH"
HOST=${KORVANE_TEST_MYSQL%:*}
PORT=${KORVANE_TEST_MYSQL##*:}
USER_=${KORVANE_TEST_MYSQL_USER:-root}
PASS=${KORVANE_TEST_MYSQL_PASSWORD}
client() { mariadb --no-defaults -h "$HOST" -P "$PORT" -u "$USER_" -p"$PASS" "$@"; }
tool_dump() { mariadb-dump --no-defaults -h "$HOST" -P "$PORT" -u "$USER_" -p"$PASS" "$@"; }

make_table() {
  client -e "DROP DATABASE IF EXISTS bench_dump_src; CREATE DATABASE bench_dump_src;
             CREATE TABLE bench_dump_src.t (id INT PRIMARY KEY, name VARCHAR(32), amount DECIMAL(12,2),
               created DATETIME, note TEXT) ENGINE=InnoDB;
             INSERT INTO bench_dump_src.t SELECT seq, CONCAT('name-', seq), seq / 7,
               '2024-01-01' + INTERVAL seq SECOND, REPEAT(CONCAT('note ', seq, ' '), CEIL(100 / (6 + LENGTH(seq))))
             FROM bench_dump_src.seq_1_to_$1;"
  client --batch --quick -e "SELECT * FROM bench_dump_src.t" >/dev/null  # warm the buffer pool
}
fresh() { client -e "DROP DATABASE IF EXISTS $1; CREATE DATABASE $1"; }
# Waits (up to a minute) until the page cache and InnoDB have written back
# what the last step dirtied, so no step pays for the one before it.
settle() {
  local dirty
  # The files the last step wrote (a 150 MB dump) would otherwise reach the disk
  # during the next step and slow its commits.
  sync
  for _ in $(seq 600); do
    dirty=$(client -N -e "SHOW GLOBAL STATUS LIKE 'Innodb_buffer_pool_pages_dirty'" | awk '{print $2}')
    ((dirty < 64)) && return
    sleep 0.1
  done
}

API=""
start_server() {
  local http_port
  http_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')
  mkdir -p "$SCRATCH/data"
  "$BIN" -host 127.0.0.1 -port "$http_port" -data-dir "$SCRATCH/data" >"$SCRATCH/server.out" 2>&1 &
  SERVER_PID=$!
  API=http://127.0.0.1:$http_port/api/v1
  for _ in $(seq 200); do curl -sf "$API/health" >/dev/null 2>&1 && break; sleep 0.05; done
  local creds='{"username":"bench","password":"bench-password"}'
  curl -sS -o /dev/null -H 'Content-Type: application/json' -d "$creds" "$API/auth/init"
  curl -sS -o /dev/null -c "$SCRATCH/cookies" -H 'Content-Type: application/json' -d "$creds" "$API/auth/login"
  local made
  made=$(curl -sS -b "$SCRATCH/cookies" -H 'Content-Type: application/json' "$API/connections" \
    -d "{\"name\":\"bench\",\"type\":\"mysql\",\"host\":\"$HOST\",\"port\":$PORT,\"username\":\"$USER_\",\"password\":\"$PASS\"}")
  CONN=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["data"]["id"])' "$made")
  curl -sS -o /dev/null -b "$SCRATCH/cookies" -X POST "$API/connections/$CONN/connect"
}
stop_server() { kill "$SERVER_PID"; wait "$SERVER_PID" 2>/dev/null || true; SERVER_PID=""; }

# Runs a command while sampling the server's resident memory every 20 ms;
# prints the peak in kB.
with_peak() {
  local peak=0 rss
  "$@" &
  local cp=$!
  while kill -0 "$cp" 2>/dev/null; do
    rss=$(awk '/^VmRSS/{print $2}' "/proc/$SERVER_PID/status")
    ((rss > peak)) && peak=$rss
    sleep 0.02
  done
  wait "$cp"
  echo "$peak"
}
export_dump() {
  curl -sS -f -o "$SCRATCH/dump.sql" -b "$SCRATCH/cookies" -H 'Content-Type: application/json' -d '{}' \
    "$API/connections/$CONN/databases/bench_dump_src/export-sql"
}
import_dump() {
  curl -sS -f -o "$SCRATCH/import.json" -b "$SCRATCH/cookies" -F continueOnError=false -F "file=@$SCRATCH/dump.sql" \
    "$API/connections/$CONN/databases/bench_dump_ours/import-sql"
  grep -q '"code":0' "$SCRATCH/import.json" || { cat "$SCRATCH/import.json"; exit 1; }
}
now() { date +%s.%N; }
secs() { echo "$2 - $1" | bc -l; }

make_table "$ROWS"
settle
start_server
# Best of two rounds for each step: the disk is shared and its fsync times vary.
best() { if [[ -z $1 ]] || (($(echo "$2 < $1" | bc -l))); then echo "$2"; else echo "$1"; fi; }
exp="" imp="" pipe="" tdump="" replay="" peak_exp=0 peak_imp=0
for _ in 1 2; do
  fresh bench_dump_ours
  settle
  t0=$(now); p=$(with_peak export_dump); t1=$(now)
  ((p > peak_exp)) && peak_exp=$p
  exp=$(best "$exp" "$(secs "$t0" "$t1")")
  settle
  t0=$(now); p=$(with_peak import_dump); t1=$(now)
  ((p > peak_imp)) && peak_imp=$p
  imp=$(best "$imp" "$(secs "$t0" "$t1")")
  fresh bench_dump_tool
  settle
  t0=$(now); tool_dump bench_dump_src t | client bench_dump_tool; t1=$(now)
  pipe=$(best "$pipe" "$(secs "$t0" "$t1")")
  t0=$(now); tool_dump bench_dump_src t >"$SCRATCH/tool.sql"; t1=$(now)
  tdump=$(best "$tdump" "$(secs "$t0" "$t1")")
  # Our file replayed by the mariadb client: the server's own share of the import.
  fresh bench_dump_tool
  settle
  t0=$(now); client bench_dump_tool <"$SCRATCH/dump.sql"; t1=$(now)
  replay=$(best "$replay" "$(secs "$t0" "$t1")")
done
stop_server

# The restored copies must hold the same rows.
sum() { client -N -e "CHECKSUM TABLE $1.t" | awk '{print $2}'; }
[[ $(sum bench_dump_src) == $(sum bench_dump_ours) ]] || { echo "restored table differs"; exit 1; }
[[ $(sum bench_dump_src) == $(sum bench_dump_tool) ]] || { echo "replayed copy differs"; exit 1; }

size=$(stat -c %s "$SCRATCH/dump.sql")
tool_size=$(stat -c %s "$SCRATCH/tool.sql")
mb() { echo "$1 / 1048576 / $2" | bc -l; }
echo "rows: $ROWS; our dump $((size / 1048576)) MB, tool's $((tool_size / 1048576)) MB"
printf 'export (ours):               %7.3f s  %6.1f MB/s\n' "$exp" "$(mb "$size" "$exp")"
printf 'mariadb-dump to a file:      %7.3f s  %6.1f MB/s\n' "$tdump" "$(mb "$tool_size" "$tdump")"
printf 'import (ours, upload):       %7.3f s  %6.1f MB/s\n' "$imp" "$(mb "$size" "$imp")"
printf 'mariadb < our dump:          %7.3f s  %6.1f MB/s\n' "$replay" "$(mb "$size" "$replay")"
printf 'mariadb-dump | mariadb:      %7.3f s  %6.1f MB/s\n' "$pipe" "$(mb "$tool_size" "$pipe")"
printf 'ratio (export + import) / (tool pipe): %.2f  (target <= 1.0, limit 1.5)\n' \
  "$(echo "($exp + $imp) / $pipe" | bc -l)"
echo "server peak RSS ($ROWS rows): export $((peak_exp / 1024)) MB, import $((peak_imp / 1024)) MB"

if [[ $BIG != 0 ]]; then
  make_table "$BIG"
  start_server
  fresh bench_dump_ours
  settle
  peak_exp=$(with_peak export_dump)
  peak_imp=$(with_peak import_dump)
  stop_server
  echo "server peak RSS ($BIG rows): export $((peak_exp / 1024)) MB, import $((peak_imp / 1024)) MB"
fi
