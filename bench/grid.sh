#!/usr/bin/env bash
# The table grid, export and batch edits through the real server against the
# MariaDB peer, on a 2,000,000-row table:
#   - grid pages (200 rows, skipCount) at page 1 and 1,000,000 rows in, median
#     of five, and the statement the route reports run by the `mariadb`
#     client on the same server (median of five): both times and the ratio
#     (target: route within 1.2x of the raw statement at depth, first pages
#     under 20 ms);
#   - the CSV export of the whole table against `mariadb --batch --quick` of
#     SELECT * (target <= 1.0x), with the server's peak resident memory, and
#     the JSON export against the same figure;
#   - one batch of 1,000 row edits in one transaction (rows/s).
#
#   bench/grid.sh [build-dir]   (default: build)
# Uses KORVANE_TEST_MYSQL... when set (scripts/peers.sh), else starts the peers.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
BUILD=${1:-build}
[[ $BUILD == /* ]] || BUILD=$ROOT/$BUILD
ROWS=${ROWS:-2000000}
[[ -x $BUILD/korvane ]] || bash scripts/build.sh "$BUILD"

if [[ -z ${KORVANE_TEST_MYSQL:-} ]]; then
  # shellcheck source=scripts/peer-lib.sh
  source scripts/peer-lib.sh
fi
[[ -n ${KORVANE_TEST_MYSQL:-} ]] || { echo "the MariaDB peer did not start" >&2; exit 1; }
HOST=${KORVANE_TEST_MYSQL%:*}
PORT=${KORVANE_TEST_MYSQL##*:}
DB=korvane_grid_bench
client() { mariadb --no-defaults -h "$HOST" -P "$PORT" -u "$KORVANE_TEST_MYSQL_USER" -p"$KORVANE_TEST_MYSQL_PASSWORD" "$@"; }

work=$(mktemp -d /tmp/korvane-grid.XXXXXX)
server_pid=""
finish() {
  [[ -n $server_pid ]] && { kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null || true; }
  client -e "DROP DATABASE IF EXISTS $DB" 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT

client -e "CREATE DATABASE IF NOT EXISTS $DB; CREATE OR REPLACE TABLE $DB.g (id INT PRIMARY KEY, name VARCHAR(32),
           amount DECIMAL(12,2), created DATETIME) ENGINE=InnoDB;
           INSERT INTO $DB.g SELECT seq, CONCAT('name-', seq), seq / 7, '2024-01-01' + INTERVAL seq SECOND
           FROM $DB.seq_1_to_$ROWS; ANALYZE TABLE $DB.g;" >/dev/null
client --batch --quick -e "SELECT * FROM $DB.g" >/dev/null  # warm the buffer pool

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')
mkdir -p "$work/data"
"$BUILD/korvane" -host 127.0.0.1 -port "$port" -data-dir "$work/data" >"$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done

python3 - "$port" "$HOST" "$PORT" "$KORVANE_TEST_MYSQL_USER" "$KORVANE_TEST_MYSQL_PASSWORD" "$DB" "$ROWS" \
  "$server_pid" <<'PY'
import http.client, json, statistics, subprocess, sys, threading, time
port, host, mport, user, pw, db, rows, spid = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5], sys.argv[6], int(sys.argv[7]), sys.argv[8]
conn = http.client.HTTPConnection("127.0.0.1", int(port), timeout=1200)
cookie = ""
def call(method, path, body=None, raw=False):
    global cookie
    headers = {"Content-Type": "application/json", "X-Korvane-Lang": "en"}
    if cookie: headers["Cookie"] = cookie
    conn.request(method, path, json.dumps(body) if body is not None else None, headers)
    r = conn.getresponse()
    data = r.read()
    for k, v in r.getheaders():
        if k.lower() == "set-cookie": cookie = v.split(";")[0]
    return data if raw else json.loads(data)
creds = {"username": "admin", "password": "bench-secret-1"}
call("POST", "/api/v1/auth/init", creds)
call("POST", "/api/v1/auth/login", creds)
cid = call("POST", "/api/v1/connections", {"name": "bench", "type": "mysql", "host": host, "port": int(mport),
                                           "username": user, "password": pw})["data"]["id"]
call("POST", f"/api/v1/connections/{cid}/connect", {})
base = f"/api/v1/connections/{cid}/databases/{db}/tables/g"
def mariadb(sql):
    t = time.perf_counter()
    subprocess.run(["mariadb", "--no-defaults", "-h", host, "-P", mport, "-u", user, f"-p{pw}", "--batch", "--quick",
                    "-e", sql], check=True, stdout=subprocess.DEVNULL)
    return (time.perf_counter() - t) * 1000
def grid(page):
    times, sql = [], ""
    for _ in range(6):
        t = time.perf_counter()
        d = call("GET", f"{base}/data?page={page}&pageSize=200&skipCount=true")
        times.append((time.perf_counter() - t) * 1000)
        assert d["code"] == 0 and len(d["data"]["rows"]) == 200, str(d)[:300]
        sql = d["data"]["sql"]
    return statistics.median(times[1:]), sql
for label, page in (("first page", 1), ("page 2", 2), ("1,000,000 rows in", 1000000 // 200 + 1)):
    ours, sql = grid(page)
    raw = statistics.median([mariadb(sql) for _ in range(5)])
    print(f"grid {label:18s} route {ours:8.2f} ms   mariadb client {raw:8.2f} ms   ratio {ours / raw:.2f}")

peak = [0]
done = threading.Event()
def sample():
    while not done.is_set():
        with open(f"/proc/{spid}/status") as f:
            for line in f:
                if line.startswith("VmRSS"): peak[0] = max(peak[0], int(line.split()[1]))
        time.sleep(0.02)
def export(fmt):
    peak[0] = 0
    done.clear()
    th = threading.Thread(target=sample); th.start()
    t = time.perf_counter()
    size = len(call("POST", f"{base}/data/export", {"format": fmt}, raw=True))
    el = time.perf_counter() - t
    done.set(); th.join()
    return el, size, peak[0]
raw = mariadb(f"SELECT * FROM {db}.g") / 1000
for fmt in ("csv", "json"):
    ours, size, rss = export(fmt)
    print(f"export {fmt.upper():4s} {rows} rows: route {ours:.2f} s ({rows / ours:,.0f} rows/s, {size:,} bytes)   "
          f"mariadb --batch --quick {raw:.2f} s   ratio {ours / raw:.2f}   server peak RSS {rss // 1024} MB")

updates = [{"keys": {"id": i}, "data": {"name": f"edited-{i}"}} for i in range(1, 1001)]
t = time.perf_counter()
d = call("POST", f"{base}/data/batch", {"updates": updates})
el = time.perf_counter() - t
assert d["code"] == 0 and d["data"]["affectedRows"] == 1000, str(d)[:300]
print(f"batch of 1,000 updates in one transaction: {el * 1000:.0f} ms ({1000 / el:,.0f} rows/s)")
PY
