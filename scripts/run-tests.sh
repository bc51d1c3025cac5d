#!/usr/bin/env bash
# Runs the whole suite of a build folder (default: build), or the part that further ctest
# arguments select (-L <label>: each test binary's tests carry its name as label), and fails when a
# test fails or is skipped: ctest counts a skip as a pass, and a skipped case protects nothing.
set -euo pipefail
build=${1:-build}
shift || true
log=$build/ctest-output.log

cd "$build"
ctest --output-on-failure --no-tests=error -j2 "$@" 2>&1 | tee "$(basename "$log")"
cd - >/dev/null
if grep -E '\*\*\*Skipped|\(Skipped\)' "$log" >&2; then
    echo "run-tests: the tests above were skipped" >&2
    exit 1
fi
