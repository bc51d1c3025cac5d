#!/usr/bin/env bash
# Cross-builds the Windows program with its window in build-win-gui/ (or the folder given), against
# Qt for Windows (built once by scripts/build-qt-windows.sh and kept outside the clone;
# scripts/configure-windows-gui.sh), and runs its tests under wine with the prefix in that folder:
# the window and dialog tests on Qt's offscreen platform and every test of the build without the
# window. Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-win-gui}

./scripts/install-windows-deps.sh
# Before HOME points at the tests' home below: Qt's cache belongs to the real one.
PELLOW_WERROR=ON ./scripts/configure-windows-gui.sh "$build"

source scripts/wine-tests.sh
start_wine "$build"

cmake --build "$build" -j"${PELLOW_JOBS:-2}"
./scripts/run-tests.sh "$build"
