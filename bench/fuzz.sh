#!/usr/bin/env bash
# Longer fuzz runs than make test's: every target of the sanitizer tree (or
# those named), in parallel, each for SECONDS (default 600), from its seeds.
# New inputs that reach new code are kept under FUZZ_CORPUS (default
# .fuzz-corpus/<name>, outside the repository's seeds; copy the good ones to
# the target's fuzz/<name>/ folder by hand). A failure prints the reproducer.
#
#   bench/fuzz.sh [SECONDS] [target...]     (targets: see build-san/fuzz/*.target)
# Environment: SAN_BUILD_DIR (default build-san), JOBS (parallel runs, default nproc/2).
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
SECONDS_EACH=${1:-600}
shift || true
SAN=${SAN_BUILD_DIR:-build-san}
JOBS=${JOBS:-$(($(nproc) / 2 > 0 ? $(nproc) / 2 : 1))}
CORPUS=${FUZZ_CORPUS:-$ROOT/.fuzz-corpus}

make -s build-san SAN_BUILD_DIR="$SAN" >/dev/null || exit 1
targets=("$@")
if ((${#targets[@]} == 0)); then
  for f in "$SAN"/fuzz/*.target; do
    [[ -e $f ]] && targets+=("$(basename "$f" .target)")
  done
fi
((${#targets[@]} > 0)) || { echo "no fuzz targets in $SAN/fuzz"; exit 1; }

run_one() {
  local name=$1 bin seeds flags
  { read -r bin; read -r seeds; read -r flags; } <"$SAN/fuzz/$name.target"
  mkdir -p "$CORPUS/$name"
  # The scratch corpus of run.sh is this run's kept corpus here.
  local work
  work=$(mktemp -d "/tmp/korvane-fuzz-long-$name.XXXXXX")
  # shellcheck disable=SC2086
  KORVANE_FUZZ_ARTIFACTS="$CORPUS/$name-crashes" \
    bash tests/fuzz/run.sh "$bin" "$seeds" "$SECONDS_EACH" $flags "$CORPUS/$name" >"$work/out" 2>&1
  local rc=$?
  if ((rc == 0)); then
    echo "$name: ok ($(ls "$CORPUS/$name" | wc -l) inputs kept)"
  else
    echo "$name: FAILED"
    sed 's/^/  /' "$work/out"
  fi
  rm -rf "$work"
  return $rc
}
export -f run_one
export SAN CORPUS SECONDS_EACH
printf '%s\n' "${targets[@]}" | xargs -P "$JOBS" -I{} bash -c 'run_one "$@"' _ {}
