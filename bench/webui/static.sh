#!/usr/bin/env bash
# Throughput of the built-in client's files: the start page (a client route
# answered by the fallback) and the largest script's gzip twin, with wrk on
# loopback against the built server.
#   bench/webui/static.sh [build dir] [seconds]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
secs=${2:-5}
command -v wrk >/dev/null || { echo "wrk is not installed (make deps)"; exit 1; }
data=$(mktemp -d /tmp/korvane-bench-web.XXXXXX)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')
"$build/korvane" -host 127.0.0.1 -port "$port" -data-dir "$data" >"$data/log" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$data"' EXIT
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done
base=http://127.0.0.1:$port
largest=$(curl -s "$base/" | grep -o '/assets/[^"]*\.js' | while read -r p; do
  echo "$(curl -s -o /dev/null -w '%{size_download}' "$base$p") $p"
done | sort -n | tail -1 | cut -d' ' -f2)
echo "start page (/workspace):"
wrk -t2 -c16 -d"${secs}s" "$base/workspace" | grep -E 'Requests/sec|Latency|Transfer/sec'
echo "largest script, gzip ($largest):"
wrk -t2 -c16 -d"${secs}s" -H 'Accept-Encoding: gzip' "$base$largest" | grep -E 'Requests/sec|Latency|Transfer/sec'
