#!/usr/bin/env bash
# Runs one libFuzzer target for a bounded time from its seed corpus:
#   run.sh BINARY SEED_DIR SECONDS [libFuzzer flags...]
# New inputs go to a scratch corpus (the seeds in the repository stay as they
# are). Fails on a crash, a sanitizer report, an input running over 1 s or
# a leak; the input that failed is kept under $KORVANE_FUZZ_ARTIFACTS (or the
# scratch folder, which is then left in place) and printed as a reproducer line.
set -uo pipefail
bin=$1 seeds=$2 seconds=$3
shift 3
name=$(basename "$bin")
work=$(mktemp -d "/tmp/korvane-fuzz-$name.XXXXXX")
artifacts=${KORVANE_FUZZ_ARTIFACTS:-$work/artifacts}
mkdir -p "$work/corpus" "$artifacts"
# The flags libFuzzer reads from its sanitizers: a report ends the run with a
# non-zero status; the report files a sanitizer run may set elsewhere are not used.
export ASAN_OPTIONS=${FUZZ_ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:allocator_may_return_null=1}
export UBSAN_OPTIONS=${FUZZ_UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
"$bin" -max_total_time="$seconds" -timeout=1 -rss_limit_mb=2048 -malloc_limit_mb=1024 \
  -print_final_stats=1 -artifact_prefix="$artifacts/" "$@" "$work/corpus" "$seeds" >"$work/log" 2>&1
rc=$?
tail -n 12 "$work/log"
if [[ $rc -ne 0 ]]; then
  echo "fuzz $name failed (exit $rc); full log $work/log"
  grep -E 'ERROR: |runtime error|SUMMARY|Test unit written' "$work/log" | head -20
  for a in "$artifacts"/*; do
    [[ -e $a ]] && echo "reproduce: $bin $a"
  done
  exit 1
fi
rm -rf "$work"
