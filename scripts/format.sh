#!/usr/bin/env bash
# Formats our C++ sources with the repository's .clang-format.
#   scripts/format.sh               format every tracked source under src/, tests/, bench/
#   scripts/format.sh FILE...       format only these files
#   scripts/format.sh --check [...] change nothing; list the files that would
#                                   change and exit 1 when there is any
set -euo pipefail
cd "$(dirname "$0")/.."
check=false
if [[ ${1:-} == --check ]]; then
  check=true
  shift
fi
if (($#)); then
  files=("$@")
else
  mapfile -t files < <(git ls-files 'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp' 'bench/*.cpp' 'bench/*.hpp')
fi
command -v clang-format > /dev/null || { echo "format.sh: clang-format is not installed (deps/apt-dev.txt)" >&2; exit 2; }
if ! $check; then
  clang-format -i --style=file "${files[@]}"
  exit 0
fi
bad=0
for f in "${files[@]}"; do
  if ! clang-format --style=file "$f" | cmp -s - "$f"; then
    echo "$f"
    bad=$((bad + 1))
  fi
done
if ((bad)); then
  echo "format.sh: $bad file(s) not formatted; run scripts/format.sh" >&2
  exit 1
fi
