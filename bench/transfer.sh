#!/usr/bin/env bash
# Copies a 2,000,000-row table (INT key, VARCHAR(64), DECIMAL(12,2), DATETIME,
# ~100-byte TEXT) from one MariaDB server to a second one, first with one
# transfer task of four workers through the real server, then with
# `mariadb-dump --quick | mariadb` over TCP; checks both copies exactly (row
# count and CHECKSUM TABLE) and prints both rates, the ratio (task / dump;
# target >= 2) and the server's peak memory.
#
#   bench/transfer.sh [BUILD_DIR]        KORVANE_BENCH_ROWS overrides the row count
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
ROWS=${KORVANE_BENCH_ROWS:-2000000}
BIN=$BUILD/korvane
[[ -x $BIN ]] || { echo "build $BIN first"; exit 1; }

W=$(mktemp -d /tmp/korvane-bench-transfer.XXXXXX)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  for ((i = 0; i < 100; i++)); do
    alive=0
    for p in "${PIDS[@]}"; do kill -0 "$p" 2>/dev/null && alive=1; done
    ((alive)) || break
    sleep 0.1
  done
  for p in "${PIDS[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$W"
}
# CPU seconds (user + system) a process has used so far.
cpu() { awk -v hz="$(getconf CLK_TCK)" '{printf "%.2f", ($14 + $15) / hz}' "/proc/$1/stat"; }
trap cleanup EXIT
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'; }
now() { date +%s.%N; }

# start_server NAME -> sets PORT_<NAME>
start_server() {
  local n=$1 d=$W/$1 port
  port=$(free_port)
  mkdir -p "$d/tmp"
  mariadb-install-db --no-defaults --datadir="$d/data" --tmpdir="$d/tmp" --user=root \
    --auth-root-authentication-method=normal >"$d/install.log" 2>&1
  mariadbd --no-defaults --datadir="$d/data" --tmpdir="$d/tmp" --user=root --port="$port" \
    --bind-address=127.0.0.1 --socket="$d/sock" --pid-file="$d/pid" --skip-log-bin --skip-name-resolve \
    --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci --log-error="$d/error.log" \
    --innodb-buffer-pool-size=512M --innodb-log-file-size=512M --innodb-flush-log-at-trx-commit=2 2>"$d/stderr.log" &
  PIDS+=($!)
  printf -v "PID_$n" '%s' "$!"
  for ((i = 0; i < 300; i++)); do
    mariadb-admin --no-defaults --socket="$d/sock" -uroot ping >/dev/null 2>&1 && break
    sleep 0.1
  done
  mariadb --no-defaults --socket="$d/sock" -uroot -e "CREATE OR REPLACE USER 'root'@'127.0.0.1' IDENTIFIED BY 'bpw';
    GRANT ALL PRIVILEGES ON *.* TO 'root'@'127.0.0.1' WITH GRANT OPTION; FLUSH PRIVILEGES;"
  printf -v "PORT_$n" '%s' "$port"
}
sql() { local port=$1; shift; mariadb --no-defaults -h127.0.0.1 -P"$port" -uroot -pbpw -N -B "$@"; }

start_server src
start_server dst
echo "source :$PORT_src  target :$PORT_dst  rows $ROWS"
sql "$PORT_src" -e "CREATE DATABASE b; CREATE TABLE b.t (id INT PRIMARY KEY, v VARCHAR(64), d DECIMAL(12,2),
  dt DATETIME, txt TEXT) ENGINE=InnoDB;
  INSERT INTO b.t SELECT seq, CONCAT('name-', seq), seq / 7, '2024-01-01' + INTERVAL seq SECOND,
  REPEAT(CHAR(97 + seq % 26), 100) FROM b.seq_1_to_$ROWS;"
sql "$PORT_dst" -e "CREATE DATABASE task; CREATE DATABASE dump;"
# Warm the source's buffer pool so both copies read the same server.
sql "$PORT_src" -e "SELECT COUNT(*), SUM(LENGTH(txt)) FROM b.t" >/dev/null
SRC_SUM=$(sql "$PORT_src" -e "SELECT COUNT(*) FROM b.t; CHECKSUM TABLE b.t" | awk '{print $NF}' | paste -sd/)

# ---- one transfer task with four workers ----
KP=$(free_port)
"$BIN" -host 127.0.0.1 -port "$KP" -data-dir "$W/korvane" >"$W/korvane.log" 2>&1 &
KPID=$!
PIDS+=("$KPID")
for ((i = 0; i < 200; i++)); do curl -fs "http://127.0.0.1:$KP/api/v1/health" >/dev/null && break; sleep 0.1; done
J=$W/cookies
api() { curl -fsS -b "$J" -c "$J" -H 'Content-Type: application/json' -H 'X-Korvane-Lang: en-US' "$@"; }
CREDS='{"username":"admin","password":"bench-password"}'
api -X POST "http://127.0.0.1:$KP/api/v1/auth/init" -d "$CREDS" >/dev/null || true
api -X POST "http://127.0.0.1:$KP/api/v1/auth/login" -d "$CREDS" >/dev/null
conn() {
  api -X POST "http://127.0.0.1:$KP/api/v1/connections" \
    -d "{\"name\":\"$1\",\"type\":\"mysql\",\"host\":\"127.0.0.1\",\"port\":$2,\"username\":\"root\",\"password\":\"bpw\"}" |
    jq -r .data.id
}
SID=$(conn src "$PORT_src")
DID=$(conn dst "$PORT_dst")
C0=("$(cpu "$KPID")" "$(cpu "$PID_src")" "$(cpu "$PID_dst")")
T0=$(now)
TID=$(api -X POST "http://127.0.0.1:$KP/api/v1/transfers/tasks" -d "{\"sourceConnId\":$SID,\"sourceDb\":\"b\",
  \"sourceTables\":[\"t\"],\"targetConnId\":$DID,\"targetDb\":\"task\",\"targetNamePattern\":\"\${table}\",
  \"concurrency\":4,\"chunkSize\":10000,\"runAnalyze\":false}" | jq -r '.data.tasks[0].id')
PEAK_RATE=0
while :; do
  T=$(api "http://127.0.0.1:$KP/api/v1/transfers/tasks/$TID")
  ST=$(jq -r .data.task.status <<<"$T")
  R=$(jq -r '.data.task.rowsPerSec | floor' <<<"$T")
  ((R > PEAK_RATE)) && PEAK_RATE=$R
  [[ $ST == COMPLETED || $ST == FAILED || $ST == CANCELLED || $ST == INTERRUPTED ]] && break
  sleep 0.2
done
T1=$(now)
C1=("$(cpu "$KPID")" "$(cpu "$PID_src")" "$(cpu "$PID_dst")")
[[ $ST == COMPLETED ]] || { echo "task ended $ST: $(jq -r .data.task.errorMessage <<<"$T")"; exit 1; }
RSS_KB=$(awk '/VmHWM/ {print $2}' "/proc/$KPID/status")
TASK_SUM=$(sql "$PORT_dst" -e "SELECT COUNT(*) FROM task.t; CHECKSUM TABLE task.t" | awk '{print $NF}' | paste -sd/)

# ---- the dump pipe over TCP ----
D0=$(now)
mariadb-dump --no-defaults -h127.0.0.1 -P"$PORT_src" -uroot -pbpw --quick --single-transaction b t |
  mariadb --no-defaults -h127.0.0.1 -P"$PORT_dst" -uroot -pbpw dump
D1=$(now)
DUMP_SUM=$(sql "$PORT_dst" -e "SELECT COUNT(*) FROM dump.t; CHECKSUM TABLE dump.t" | awk '{print $NF}' | paste -sd/)

echo "source   count/checksum $SRC_SUM"
echo "task     count/checksum $TASK_SUM"
echo "dump     count/checksum $DUMP_SUM"
[[ $TASK_SUM == "$SRC_SUM" && $DUMP_SUM == "$SRC_SUM" ]] || { echo "MISMATCH"; exit 1; }
awk -v r="$ROWS" -v t0="$T0" -v t1="$T1" -v d0="$D0" -v d1="$D1" -v rss="$RSS_KB" -v peak="$PEAK_RATE" 'BEGIN {
  task = r / (t1 - t0); dump = r / (d1 - d0);
  printf "task (4 workers): %.0f rows/s (%.2f s, live rate peak %d rows/s)\n", task, t1 - t0, peak;
  printf "mariadb-dump --quick | mariadb: %.0f rows/s (%.2f s)\n", dump, d1 - d0;
  printf "ratio task/dump: %.2f\n", task / dump;
  printf "server peak RSS: %.1f MiB\n", rss / 1024 }'
# Where the task's time went: CPU of our server (reading, encoding, sending)
# against the source and target servers' (query, parse, insert, commit).
awk -v t0="$T0" -v t1="$T1" -v k0="${C0[0]}" -v k1="${C1[0]}" -v s0="${C0[1]}" -v s1="${C1[1]}" \
  -v d0="${C0[2]}" -v d1="${C1[2]}" 'BEGIN {
  w = t1 - t0;
  printf "task CPU over %.2f s wall: korvane %.2f s, source server %.2f s, target server %.2f s\n",
    w, k1 - k0, s1 - s0, d1 - d0 }'
