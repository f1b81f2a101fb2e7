#!/usr/bin/env bash
# The Redis key browser through the real server, against redis-cli on the
# same servers in the same run:
#   - 1,000,000 keys on a standalone server listed through the key-page route
#     (500 keys a page, following the cursor to 0) and with redis-cli --scan;
#   - the same on a three-master cluster;
#   - one read of a 100,000-field hash through the key route, with the
#     server's memory before and after.
# Usage: bench/redis/browser.sh [BUILD_DIR]   (a release build is best)
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
BIN=$BUILD/korvane
[[ -x $BIN ]] || { echo "build $BIN first"; exit 1; }
KEYS=${KEYS:-1000000}
FIELDS=${FIELDS:-100000}
D=$(mktemp -d /tmp/korvane-redis-browser.XXXXXX)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$D"
}
trap cleanup EXIT
port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'; }
server() {  # dir port args...
  local dir=$1 p=$2
  shift 2
  mkdir -p "$dir"
  redis-server --bind 127.0.0.1 --port "$p" --dir "$dir" --save '' --appendonly no --daemonize no \
    --enable-debug-command local --logfile "$dir/redis.log" "$@" &
  PIDS+=($!)
}
up() { for _ in $(seq 200); do redis-cli -p "$1" ping >/dev/null 2>&1 && return 0; sleep 0.05; done; return 1; }

SP=$(port)
server "$D/standalone" "$SP"
C=()
for i in 1 2 3; do
  p=$(port)
  C+=("$p")
  server "$D/c$p" "$p" --cluster-enabled yes --cluster-config-file "$D/c$p/nodes.conf" --cluster-port "$(port)"
done
up "$SP"
for p in "${C[@]}"; do up "$p"; done
redis-cli --cluster create "127.0.0.1:${C[0]}" "127.0.0.1:${C[1]}" "127.0.0.1:${C[2]}" --cluster-replicas 0 \
  --cluster-yes >"$D/cluster.log" 2>&1
for _ in $(seq 300); do
  ok=1
  for p in "${C[@]}"; do redis-cli -p "$p" cluster info | grep -q cluster_state:ok || ok=0; done
  [[ $ok == 1 ]] && break
  sleep 0.1
done

redis-cli -p "$SP" debug populate "$KEYS" bench:k >/dev/null
# The cluster's keys, each sent to the master that owns its slot.
python3 - "$KEYS" "${C[0]}" <<'PY'
import json, socket, subprocess, sys
n, seed = int(sys.argv[1]), sys.argv[2]
def crc16(data):
    crc = 0
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc
raw = subprocess.run(["redis-cli", "-p", seed, "--json", "cluster", "slots"], capture_output=True, text=True).stdout
slots = [0] * 16384
for start, end, master, *_ in json.loads(raw):
    for s in range(start, end + 1):
        slots[s] = master[1]
cmds = {}
for i in range(n):
    k = b"bench:c:%d" % i
    cmds.setdefault(slots[crc16(k) & 16383], []).append(b"*3\r\n$3\r\nSET\r\n$%d\r\n%s\r\n$1\r\nv\r\n" % (len(k), k))
for port, batch in cmds.items():
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"".join(batch))
    got = b""
    while got.count(b"\r\n") < len(batch):
        got += s.recv(1 << 20)
    s.close()
PY
redis-cli -p "$SP" del bench:hash >/dev/null
python3 - "$FIELDS" <<'PY' | redis-cli -p "$SP" --pipe >/dev/null
import sys
n = int(sys.argv[1])
for i in range(0, n, 1000):
    parts = ["HSET", "bench:hash"]
    for j in range(i, min(n, i + 1000)): parts += ["field:%d" % j, "value-%d" % j]
    out = "*%d\r\n" % len(parts) + "".join("$%d\r\n%s\r\n" % (len(p.encode()), p) for p in parts)
    sys.stdout.write(out)
PY

KP=$(port)
"$BIN" -host 127.0.0.1 -port "$KP" -data-dir "$D/data" >"$D/korvane.log" 2>&1 &
PIDS+=($!)
for _ in $(seq 200); do curl -fs "http://127.0.0.1:$KP/api/v1/health" >/dev/null && break; sleep 0.05; done

python3 - "$KP" "$SP" "${C[@]}" "$FIELDS" <<'PY'
import http.client, json, subprocess, sys, time
kp, sp, c1, c2, c3, fields = sys.argv[1:]
conn = http.client.HTTPConnection("127.0.0.1", int(kp))
cookie = ""
def call(method, path, body=None):
    global cookie
    headers = {"Content-Type": "application/json"}
    if cookie: headers["Cookie"] = cookie
    conn.request(method, path, json.dumps(body) if body is not None else None, headers)
    r = conn.getresponse()
    data = r.read()
    sc = r.getheader("Set-Cookie")
    if sc: cookie = sc.split(";")[0]
    return json.loads(data)
creds = {"username": "admin", "password": "bench-password-1"}
call("POST", "/api/v1/auth/init", creds)
call("POST", "/api/v1/auth/login", creds)
sid = call("POST", "/api/v1/connections", {"name": "s", "type": "redis", "host": "127.0.0.1", "port": int(sp)})["data"]["id"]
cid = call("POST", "/api/v1/connections", {"name": "c", "type": "redis", "host": "127.0.0.1", "port": int(c1),
            "redisMode": "cluster", "redisAddrs": ["127.0.0.1:" + p for p in (c1, c2, c3)]})["data"]["id"]

def pages(cid):
    call("GET", "/api/v1/connections/%d/redis/info" % cid)  # connect first
    t0 = time.time(); n = 0; cursor = 0; pages = 0
    while True:
        d = call("GET", "/api/v1/connections/%d/redis/keys?count=500&cursor=%d" % (cid, cursor))["data"]
        n += len(d["keys"]); cursor = d["cursor"]; pages += 1
        if cursor == 0: break
    return n, pages, time.time() - t0

def cli_scan(args):
    t0 = time.time()
    out = subprocess.run(["redis-cli"] + args + ["--scan"], capture_output=True).stdout
    return out.count(b"\n"), time.time() - t0

for name, cid_, args in (("standalone", sid, ["-p", sp]), ("cluster (3 masters)", cid, None)):
    n, p, t = pages(cid_)
    if args:
        m, tc = cli_scan(args)
    else:
        m, tc = 0, 0.0
        for port in (c1, c2, c3):  # redis-cli --scan reaches one node: each master in turn
            k, tt = cli_scan(["-p", port]); m += k; tc += tt
    print("%s: route %d keys in %d pages, %.3fs; redis-cli --scan %d keys, %.3fs; ratio %.2f"
          % (name, n, p, t, m, tc, t / tc))

def used_memory():
    out = subprocess.run(["redis-cli", "-p", sp, "info", "memory"], capture_output=True, text=True).stdout
    return [l for l in out.splitlines() if l.startswith("used_memory_human:")][0].split(":")[1]
mem0 = used_memory()
t0 = time.time()
d = call("GET", "/api/v1/connections/%d/redis/key?key=bench:hash" % sid)["data"]
t = time.time() - t0
print("hash of %s fields read through the route: %d fields, size %d, %.3fs; server used_memory %s before, %s after"
      % (fields, len(d["value"]), d["size"], t, mem0, used_memory()))
PY
