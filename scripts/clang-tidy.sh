#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy over the program's sources (core/, gui/, app/,
# shell/ but its Windows part) as a build folder (default: build) compiles them, two at a time, and
# fails on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
./scripts/install-deps.sh
[ -f "$build/compile_commands.json" ] || { echo "clang-tidy: no $build/compile_commands.json" >&2; exit 1; }

# The Windows implementation is not in a Linux build folder's compile commands.
git ls-files 'core/*.cpp' 'gui/*.cpp' 'app/*.cpp' 'shell/*.cpp' ':!shell/win32/*' |
    xargs -P 2 -n 4 clang-tidy -p "$build" --quiet
echo "clang-tidy: no findings"
