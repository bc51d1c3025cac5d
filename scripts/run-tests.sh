#!/usr/bin/env bash
# Runs the whole suite of a build folder (default: build) and fails when a test fails or is
# skipped: ctest counts a skip as a pass, and a skipped case protects nothing.
set -euo pipefail
build=${1:-build}
log=$build/ctest-output.log

cd "$build"
ctest --output-on-failure --no-tests=error -j2 2>&1 | tee "$(basename "$log")"
cd - >/dev/null
if grep -E '\*\*\*Skipped|\(Skipped\)' "$log" >&2; then
    echo "run-tests: the tests above were skipped" >&2
    exit 1
fi
