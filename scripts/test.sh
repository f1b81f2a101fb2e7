#!/usr/bin/env bash
# Runs every test: starts the test peers on free loopback ports, runs ctest and
# every extra suite, stops the peers it started, and ends with one line
# "N passed, N failed" summing all suites. Exits non-zero when anything failed.
#
# Peers: each tests/peers/<name>.sh defines peer_<name>_start (dashes become
# underscores). It starts its servers under "$KORVANE_PEER_DIR/<name>", appends
# every pid it starts to "$KORVANE_PEER_DIR/pids", exports the variables the
# tests read (KORVANE_TEST_...), and returns non-zero when the peer cannot start.
#
# Suites: each tests/suites/<name>.sh runs with the peers' variables set and
# "$KORVANE_BUILD_DIR" pointing at the build; its last output line is
# "N passed, N failed".
#
# Sanitizers: the second argument names the AddressSanitizer and
# UndefinedBehaviorSanitizer tree (make test passes build-san). Its ctest run,
# against the same peers, holds the unit and end-to-end tests and the bounded
# fuzz runs; a sanitizer report from any process of it fails the run. The
# third names the ThreadSanitizer tree of the concurrency core (contexts and
# timers, the HTTP server, the SQL pools, the tunnel; make test passes build-tsan).
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
export KORVANE_BUILD_DIR=$ROOT/${1:-build}
san_dir=${2:+$ROOT/$2}
tsan_dir=${3:+$ROOT/$3}
# shellcheck source=scripts/peer-lib.sh
source scripts/peer-lib.sh
# Tests that need a peer fail without it in CI; locally they may skip.
if [[ ${CI:-} == true ]]; then
  export KORVANE_TEST_REQUIRE_PEERS=1
fi

passed=0
failed=$peer_failures

ctest_out=$KORVANE_PEER_DIR/ctest.out
ctest --test-dir "$KORVANE_BUILD_DIR" --output-on-failure -j "$(nproc)" --timeout 600 2>&1 | tee "$ctest_out"
line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$ctest_out" | tail -1)
if [[ $line =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
  f=${BASH_REMATCH[1]}
  t=${BASH_REMATCH[2]}
  passed=$((passed + t - f))
  failed=$((failed + f))
elif ! grep -q 'No tests were found' "$ctest_out"; then
  failed=$((failed + 1))
fi

# ---- the sanitizer trees ----
reports=$KORVANE_PEER_DIR/sanitizer
mkdir -p "$reports"
# run_ctest DIR OUT: ctest in DIR, its counts added to the totals.
run_ctest() {
  local dir=$1 out=$2 line
  ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" --timeout 900 2>&1 | tee "$out"
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$out" | tail -1)
  if [[ $line =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
    passed=$((passed + BASH_REMATCH[2] - BASH_REMATCH[1]))
    failed=$((failed + BASH_REMATCH[1]))
  else
    failed=$((failed + 1))
  fi
}
# Reports go to files, so one from a server an end-to-end test started
# (whose output no test reads) still fails the run.
if [[ -n $san_dir ]]; then
  ASAN_OPTIONS="log_path=$reports/asan:detect_leaks=1:strict_string_checks=1:check_initialization_order=1${KORVANE_ASAN_OPTIONS:+:$KORVANE_ASAN_OPTIONS}" \
    LSAN_OPTIONS="suppressions=$ROOT/tests/sanitizers/lsan.supp:print_suppressions=0" \
    UBSAN_OPTIONS="log_path=$reports/ubsan:print_stacktrace=1:halt_on_error=1" \
    run_ctest "$san_dir" "$KORVANE_PEER_DIR/ctest-san.out"
fi
if [[ -n $tsan_dir ]]; then
  TSAN_OPTIONS="log_path=$reports/tsan:second_deadlock_stack=1" run_ctest "$tsan_dir" "$KORVANE_PEER_DIR/ctest-tsan.out"
fi
shopt -s nullglob
found=("$reports"/*)
shopt -u nullglob
if ((${#found[@]} > 0)); then
  echo "sanitizer reports (${#found[@]}):"
  for r in "${found[@]}"; do
    echo "---- $r"
    head -60 "$r"
  done
  failed=$((failed + ${#found[@]}))
fi

for s in tests/suites/*.sh; do
  [[ -e $s ]] || continue
  out=$KORVANE_PEER_DIR/suite-$(basename "$s").out
  bash "$s" 2>&1 | tee "$out"
  rc=${PIPESTATUS[0]}
  line=$(grep -E '([0-9]+) passed, ([0-9]+) failed' "$out" | tail -1)
  if [[ $line =~ ([0-9]+)\ passed,\ ([0-9]+)\ failed ]]; then
    passed=$((passed + BASH_REMATCH[1]))
    failed=$((failed + BASH_REMATCH[2]))
    [[ $rc -ne 0 && ${BASH_REMATCH[2]} -eq 0 ]] && failed=$((failed + 1))
  else
    echo "suite $s printed no summary (exit $rc)"
    failed=$((failed + 1))
  fi
done

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
