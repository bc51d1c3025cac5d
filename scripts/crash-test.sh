#!/usr/bin/env bash
# The long form of the crash test: kills the unattended mirror run at many random moments and
# checks after each kill that nothing was lost and that the next run completes.
#
#   scripts/crash-test.sh [kill points, default 500] [seed]     (BUILD: build folder, default build)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD:-$root/build}"
kills="${1:-500}"
seed="${2:-20240611}"

cmake --build "$build" -j2 --target pellow3 crash_test
PELLOW_BUILD_DIR="$build" PELLOW_CRASH_KILLS="$kills" PELLOW_CRASH_SEED="$seed" \
  "$build/tests/reliability/crash_test"
