#!/usr/bin/env bash
# The browser client's tests: Vitest unit tests in web/, then the end-to-end
# cases of tests/web/e2e.mjs in headless Chromium against the real server
# (build/korvane on a free loopback port with a fresh data directory).
# Last line: "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=${KORVANE_BUILD_DIR:-$root/build}
scratch=$(mktemp -d /tmp/korvane-web.XXXXXX)
server_pid=""
cleanup() {
  if [[ -n $server_pid ]]; then
    kill "$server_pid" 2>/dev/null
    wait "$server_pid" 2>/dev/null
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

if ! declare -F free_port >/dev/null; then
  free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
  }
  wait_port() {
    local port=$1 limit=${2:-30} i
    for ((i = 0; i < limit * 10; i++)); do
      (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
      sleep 0.1
    done
    return 1
  }
fi

passed=0
failed=0

# ---- unit tests ----
if [[ ! -d web/node_modules ]]; then
  (cd web && npm ci --no-audit --no-fund) || true
fi
# A loaded machine can take more than vitest's default 5 s to load a view's
# modules on first use; no unit test is about its own speed.
(cd web && npx --no-install vitest run --testTimeout=30000 --reporter=default --reporter=json --outputFile="$scratch/vitest.json")
if [[ -f $scratch/vitest.json ]]; then
  # A test file that fails to load has no test results of its own: count it.
  read -r p f < <(node -e 'const r = require(process.argv[1]); const broken = r.testResults.filter((t) => t.status === "failed" && t.assertionResults.length === 0).length; console.log(r.numPassedTests, r.numFailedTests + broken)' "$scratch/vitest.json")
  passed=$((passed + p))
  failed=$((failed + f))
else
  echo "vitest wrote no report"
  failed=$((failed + 1))
fi

# ---- end to end ----
if [[ ! -x $build/korvane ]]; then
  echo "web e2e: $build/korvane is not built"
  failed=$((failed + 1))
else
  port=$(free_port)
  mkdir -p "$scratch/data"
  "$build/korvane" -host 127.0.0.1 -port "$port" -data-dir "$scratch/data" >"$scratch/server.log" 2>&1 &
  server_pid=$!
  if ! wait_port "$port" 30; then
    echo "web e2e: the server did not start"
    tail -20 "$scratch/server.log"
    failed=$((failed + 1))
  else
    artifacts=$build/web-e2e
    rm -rf "$artifacts"
    # Chromium's own chatter (no D-Bus here) is noise; keep the runner's lines.
    node tests/web/e2e.mjs "http://127.0.0.1:$port" "$artifacts" 2>"$scratch/e2e.err" | tee "$scratch/e2e.out"
    line=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$scratch/e2e.out" | tail -1)
    if [[ $line =~ ^([0-9]+)\ passed,\ ([0-9]+)\ failed$ ]]; then
      passed=$((passed + BASH_REMATCH[1]))
      failed=$((failed + BASH_REMATCH[2]))
      if ((BASH_REMATCH[2] > 0)); then
        echo "--- server log (tail)"
        tail -30 "$scratch/server.log"
      fi
    else
      echo "web e2e: the runner printed no summary"
      grep -v -e 'dbus' "$scratch/e2e.err" | tail -20
      failed=$((failed + 1))
    fi
  fi
fi

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
