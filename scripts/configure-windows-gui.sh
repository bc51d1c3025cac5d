#!/usr/bin/env bash
# Configures the Windows build with the window in the folder given (default build-win-gui), in
# Release, with its tests: the same folder is tested (scripts/build-windows-gui.sh) and packaged
# (scripts/package-windows.sh). Qt for Windows comes from its cache (scripts/build-qt-windows.sh
# builds it first when missing); the window's pictures are rendered by a tool built for this
# machine. Warnings are errors where PELLOW_WERROR=ON is in the environment.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-win-gui}

qt=$(./scripts/build-qt-windows.sh)
cmake -S packaging/svg2png -B "$build/host-tools" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build/host-tools"
werror=()
[ -n "${PELLOW_WERROR:-}" ] && werror=(-DPELLOW_WERROR="$PELLOW_WERROR")
# Qt's own toolchain file finds Qt for Windows and Qt's host tools; it loads ours first. -O2, as
# distributions build, rather than CMake's -O3, where GCC 12 warns falsely of overlapping copies
# inside std::string.
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake" \
    -DQT_CHAINLOAD_TOOLCHAIN_FILE="$(pwd)/cmake/mingw-w64.cmake" -DQT_HOST_PATH=/usr \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DPELLOW_BUILD_GUI=ON -DPELLOW_BUILD_BENCH=OFF "${werror[@]}" \
    -DPELLOW_HOST_SVG2PNG="$(cd "$build/host-tools" && pwd)/pellow3_svg2png"
