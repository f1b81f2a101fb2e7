#!/usr/bin/env bash
# The query export benchmark lives with the console's benchmarks.
exec "$(dirname "$0")/query/export.sh" "$@"
