#!/usr/bin/env bash
# Console runs on a MariaDB connection through an SSH tunnel and direct,
# timed over HTTP against the real server: p50 and p90 of
#   pooled          "SELECT 1" on a pooled session
#   pooled + db     the same run naming a database
#   new session     "SET @k = 1; SELECT 1": the SET leaves the session
#                   unshared, so every run opens a new server session
#                   (through the tunnel: a new forwarded channel)
# Targets: a new tunnelled session under 10 ms on loopback; a pooled
# tunnelled run within 1.5x the direct one.
#
#   bench/tunnel.sh [BUILD_DIR]     (KORVANE_BENCH_RUNS=200 runs per case;
#                                    uses KORVANE_TEST_MYSQL/_SSH... when set,
#                                    else starts the test peers)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
RUNS=${KORVANE_BENCH_RUNS:-200}
BIN=$BUILD/korvane
[[ -x $BIN ]] || { echo "build $BIN first"; exit 1; }

scratch=$(mktemp -d /tmp/korvane-bench-tunnel.XXXXXX)
peers_pid=""
server_pid=""
cleanup() {
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null
  [[ -n $peers_pid ]] && kill "$peers_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

if [[ -z ${KORVANE_TEST_MYSQL:-} || -z ${KORVANE_TEST_SSH:-} ]]; then
  bash scripts/peers.sh >"$scratch/peers.log" 2>&1 &
  peers_pid=$!
  for _ in $(seq 600); do grep -q 'peers up' "$scratch/peers.log" && break; sleep 0.5; done
  env_file=$(sed -n 's/.*env: //p' "$scratch/peers.log")
  [[ -n $env_file ]] || { cat "$scratch/peers.log"; exit 1; }
  # shellcheck disable=SC1090
  source "$env_file"
fi

# The tunnel checks the sshd peer's host key in $HOME/.ssh/known_hosts.
mkdir -p "$scratch/home/.ssh" "$scratch/data"
cp "$KORVANE_TEST_SSH_KNOWN_HOSTS" "$scratch/home/.ssh/known_hosts"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')
HOME=$scratch/home "$BIN" -host 127.0.0.1 -port "$port" -data-dir "$scratch/data" >"$scratch/server.log" 2>&1 &
server_pid=$!

PORT=$port RUNS=$RUNS python3 - <<'PY'
import http.client, json, os, statistics, time

port = int(os.environ["PORT"])
runs = int(os.environ["RUNS"])
env = os.environ
conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
cookie = ""

def call(method, path, body=None):
    global cookie
    headers = {"Content-Type": "application/json", "X-Korvane-Lang": "en"}
    if cookie:
        headers["Cookie"] = cookie
    conn.request(method, path, json.dumps(body) if body is not None else None, headers)
    r = conn.getresponse()
    data = r.read()
    for k, v in r.getheaders():
        if k.lower() == "set-cookie":
            cookie = v.split(";", 1)[0]
    return json.loads(data) if data else None

for _ in range(200):
    try:
        if call("GET", "/api/v1/health") is not None:
            break
    except OSError:
        conn.close()
        time.sleep(0.1)
creds = {"username": "admin", "password": "bench-tunnel-password"}
call("POST", "/api/v1/auth/init", creds)
assert call("POST", "/api/v1/auth/login", creds)["code"] == 0

host, mport = env["KORVANE_TEST_MYSQL"].rsplit(":", 1)
shost, sport = env["KORVANE_TEST_SSH"].rsplit(":", 1)
base = {"type": "mysql", "host": host, "port": int(mport),
        "username": env["KORVANE_TEST_MYSQL_LIMITED_USER"], "password": env["KORVANE_TEST_MYSQL_LIMITED_PASSWORD"]}
ssh = {"sshEnabled": True, "sshHost": shost, "sshPort": int(sport), "sshUsername": env["KORVANE_TEST_SSH_USER"],
       "sshPassword": env["KORVANE_TEST_SSH_PASSWORD"]}
ids = {}
for name, extra in (("direct", {}), ("tunnel", ssh)):
    r = call("POST", "/api/v1/connections", dict(base, name="bench-" + name, **extra))
    assert r["code"] == 0, r
    ids[name] = r["data"]["id"]
    r = call("POST", "/api/v1/connections/%d/connect" % ids[name], {})
    assert r["code"] == 0, r

db = env["KORVANE_TEST_MYSQL_DB"]
cases = (("pooled", {"sql": "SELECT 1"}),
         ("pooled + db", {"database": db, "sql": "SELECT 1"}),
         ("new session", {"sql": "SET @k = 1; SELECT 1"}))

def measure(cid, body):
    path = "/api/v1/connections/%d/query" % cid
    for _ in range(10):
        call("POST", path, body)
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        r = call("POST", path, body)
        times.append((time.perf_counter() - t0) * 1000)
        assert r["code"] == 0, r
    times.sort()
    return times[len(times) // 2], times[int(len(times) * 0.9)]

results = {}
for case, body in cases:
    for name in ("direct", "tunnel"):
        results[(case, name)] = measure(ids[name], body)

print("%-12s %18s %18s %8s" % ("runs=%d" % runs, "direct p50/p90 ms", "tunnel p50/p90 ms", "p50 x"))
for case, _ in cases:
    d, t = results[(case, "direct")], results[(case, "tunnel")]
    print("%-12s %8.2f /%7.2f  %8.2f /%7.2f  %7.2fx" % (case, d[0], d[1], t[0], t[1], t[0] / d[0]))
PY
