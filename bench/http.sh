#!/usr/bin/env bash
# Load test of the HTTP layer: wrk with 64 connections against the real
# korvane binary (GET /api/v1/health through every global middleware), against
# our small benchmark server (the HTTP layer alone), and, in the same run,
# against Debian's nginx serving a small static file on another loopback
# port. Prints the rates, the ratios to nginx and the p99 latencies; the
# target applies to the korvane binary.
#
#   bench/http.sh [build-dir]      (default: builds a Release tree in build-bench)
# Environment: DURATION (default 10s), THREADS (wrk threads, default 4), CONNS (64).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build-bench}
DURATION=${DURATION:-10s}
THREADS=${THREADS:-4}
CONNS=${CONNS:-64}

for tool in wrk nginx; do
  command -v "$tool" >/dev/null 2>&1 || [ -x "/usr/sbin/$tool" ] || { echo "missing $tool (make deps)" >&2; exit 1; }
done
NGINX=$(command -v nginx || echo /usr/sbin/nginx)

if [ ! -x "$BUILD/bench/http/http_bench_server" ] || [ ! -x "$BUILD/korvane" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANE_BUILD_TESTS=OFF >/dev/null
  ninja -C "$BUILD" http_bench_server korvane >/dev/null
fi

WORK=$(mktemp -d)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}
wait_port() {
  for _ in $(seq 1 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "port $1 did not open" >&2
  return 1
}

# Our server: prints its port on the first line.
"$BUILD/bench/http/http_bench_server" 0 >"$WORK/ours.port" 2>"$WORK/ours.err" &
PIDS+=($!)
for _ in $(seq 1 100); do [ -s "$WORK/ours.port" ] && break; sleep 0.05; done
OURS=$(head -1 "$WORK/ours.port")
wait_port "$OURS"

# The real server on a scratch data directory.
KPORT=$(free_port)
mkdir -p "$WORK/data"
"$BUILD/korvane" -host 127.0.0.1 -port "$KPORT" -data-dir "$WORK/data" >"$WORK/korvane.log" 2>&1 &
PIDS+=($!)
wait_port "$KPORT"

# nginx with a config of its own in the temp dir, one small file the size of the health reply.
NPORT=$(free_port)
mkdir -p "$WORK/www" "$WORK/tmp"
chmod 755 "$WORK" "$WORK/www"  # nginx workers run as an unprivileged user
printf '%s' '{"code":0,"message":"success","data":{"status":"ok","version":"1.18.0"}}' >"$WORK/www/health.json"
cat >"$WORK/nginx.conf" <<CONF
worker_processes auto;
pid $WORK/nginx.pid;
error_log $WORK/nginx-error.log;
daemon off;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $WORK/tmp; proxy_temp_path $WORK/tmp; fastcgi_temp_path $WORK/tmp;
  uwsgi_temp_path $WORK/tmp; scgi_temp_path $WORK/tmp;
  server { listen 127.0.0.1:$NPORT; root $WORK/www; location / { } }
}
CONF
"$NGINX" -c "$WORK/nginx.conf" -p "$WORK" 2>"$WORK/nginx.err" &
PIDS+=($!)
wait_port "$NPORT"

run_wrk() {  # url → "rate p99_ms"
  wrk -t"$THREADS" -c"$CONNS" -d"$DURATION" --latency "$1" >"$WORK/wrk.out"
  local rate p99
  rate=$(awk '/^Requests\/sec:/ {print $2}' "$WORK/wrk.out")
  p99=$(awk '$1=="99%" {v=$2; if (v ~ /us$/) {sub(/us$/,"",v); v=v/1000} else if (v ~ /ms$/) {sub(/ms$/,"",v)} else if (v ~ /s$/) {sub(/s$/,"",v); v=v*1000}; print v}' "$WORK/wrk.out")
  if grep -q "Non-2xx" "$WORK/wrk.out"; then echo "non-2xx replies from $1" >&2; exit 1; fi
  echo "$rate $p99"
}

# Warm all up, then measure.
wrk -t2 -c16 -d1s "http://127.0.0.1:$KPORT/api/v1/health" >/dev/null
wrk -t2 -c16 -d1s "http://127.0.0.1:$OURS/api/v1/health" >/dev/null
wrk -t2 -c16 -d1s "http://127.0.0.1:$NPORT/health.json" >/dev/null
read -r KORVANE_RATE KORVANE_P99 < <(run_wrk "http://127.0.0.1:$KPORT/api/v1/health")
read -r OURS_RATE OURS_P99 < <(run_wrk "http://127.0.0.1:$OURS/api/v1/health")
read -r NGINX_RATE NGINX_P99 < <(run_wrk "http://127.0.0.1:$NPORT/health.json")

RATIO=$(awk -v a="$KORVANE_RATE" -v b="$NGINX_RATE" 'BEGIN { printf "%.2f", a / b }')
LAYER_RATIO=$(awk -v a="$OURS_RATE" -v b="$NGINX_RATE" 'BEGIN { printf "%.2f", a / b }')
printf 'korvane        /api/v1/health  %10.0f req/s  p99 %6.2f ms  ratio %s\n' "$KORVANE_RATE" "$KORVANE_P99" "$RATIO"
printf 'http layer     /api/v1/health  %10.0f req/s  p99 %6.2f ms  ratio %s\n' "$OURS_RATE" "$OURS_P99" "$LAYER_RATIO"
printf 'nginx          static file     %10.0f req/s  p99 %6.2f ms\n' "$NGINX_RATE" "$NGINX_P99"
printf 'target: korvane ratio >= 0.50, p99 < 10 ms\n'
awk -v r="$RATIO" -v p="$KORVANE_P99" 'BEGIN { exit !(r >= 0.5 && p < 10) }' && echo "PASS" || { echo "BELOW TARGET"; exit 1; }
