#!/usr/bin/env bash
# Cross-builds for Windows with mingw-w64 and runs the tests under wine, each build with its own
# wine prefix inside its folder. Installs what is missing first.
#   build-win/      the program without the window (one static .exe) and its tests;
#   build-win-gui/  the program with the window, against Qt for Windows (built once by
#                   scripts/build-qt-windows.sh and kept outside the clone), and its tests
#                   (scripts/configure-windows-gui.sh).
# The folder names may be given: scripts/build-windows.sh [<folder> [<window folder>]].
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-win}
gui_build=${2:-build-win-gui}

./scripts/install-windows-deps.sh

# wine's first start makes its prefix (about 20 s). A server kept running then spares each test
# binary about 5 s of wine's start-up (the suite takes 5 s instead of 2 minutes). Debian's
# `wineserver` wrapper passes -p0 before any option, so the server itself is started, once the
# one of the first start has gone. Its services (winedevice.exe) start with the next program and
# keep that program's output open as long as they live: they are started here, on no pipe, or
# the first test discovery waits on them until its timeout. All of it before the build, whose
# test discovery runs under wine. The prefix is made with the tests' home folder (as the tests
# set it): wine links the Windows user's Desktop and other folders to the home folder it starts
# with, and its recycle bin works only in the home it was made for; the real home is never touched.
start_wine() {
    mkdir -p "$1"
    export WINEPREFIX="$(cd "$1" && pwd)/wine" WINEDEBUG=-all
    export HOME="$(cd "$1" && pwd)/test-home"
    export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"
    mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"
    wine wineboot --init </dev/null >/dev/null 2>&1
    wineserver -w
    local server=/usr/lib/wine/wineserver64
    [ -x "$server" ] || server=wineserver
    "$server" -p
    wine wineboot </dev/null >/dev/null 2>&1
}
trap 'wineserver -k 2>/dev/null || true' EXIT

# Before start_wine points HOME at the tests' home: Qt's cache belongs to the real one.
PELLOW_WERROR=ON ./scripts/configure-windows-gui.sh "$gui_build"

start_wine "$build"
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
    -DCMAKE_BUILD_TYPE=Debug -DPELLOW_WERROR=ON -DPELLOW_BUILD_GUI=OFF -DPELLOW_BUILD_BENCH=OFF
cmake --build "$build" -j"${PELLOW_JOBS:-2}"
./scripts/run-tests.sh "$build"
wineserver -k

start_wine "$gui_build"
cmake --build "$gui_build" -j"${PELLOW_JOBS:-2}"
./scripts/run-tests.sh "$gui_build"
