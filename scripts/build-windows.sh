#!/usr/bin/env bash
# Cross-builds the Windows program without its window (one static .exe) with mingw-w64 in
# build-win/ (or the folder given), and runs its tests under wine with its own prefix in that
# folder. Installs what is missing first. The program with its window: scripts/build-windows-gui.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-win}

./scripts/install-windows-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
    -DCMAKE_BUILD_TYPE=Debug -DPELLOW_WERROR=ON -DPELLOW_BUILD_GUI=OFF -DPELLOW_BUILD_BENCH=OFF

source scripts/wine-tests.sh
start_wine "$build"

cmake --build "$build" -j"${PELLOW_JOBS:-2}"
./scripts/run-tests.sh "$build"
