#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy over the program's sources (core/, gui/, app/,
# shell/) as a build folder (default: build) compiles them, two at a time, and fails on any
# finding.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
./scripts/install-deps.sh
[ -f "$build/compile_commands.json" ] || { echo "clang-tidy: no $build/compile_commands.json" >&2; exit 1; }

# Not yet checked: the file operation and the run are being rewritten around the core's rules;
# they join the list once that work has landed.
excluded='^(shell/posix/(FileOperation|FileCopy|ErrorText)[^/]*|core/sync/SyncRun[^/]*)$'

git ls-files 'core/*.cpp' 'gui/*.cpp' 'app/*.cpp' 'shell/*.cpp' | grep -Ev "$excluded" |
    xargs -P 2 -n 4 clang-tidy -p "$build" --quiet
echo "clang-tidy: no findings"
