#!/usr/bin/env bash
# Builds Qt for Windows (mingw-w64) from Debian's own qt6-base sources, once, and keeps it in a
# cache folder outside the clone: the window's Windows build links against it. The version is the
# one of the host tools Debian installed (moc, rcc and uic run on Linux and must match), and only
# what the window needs is built: Core, Gui, Widgets and Test with the windows, offscreen and
# minimal platforms, as DLLs (Qt's licence asks that users can replace them). The folder also gets
# what a Windows program of Qt needs beside Qt's DLLs: the compiler's runtime DLLs, and Qt's
# Japanese texts from Debian's translations of the same version. Prints the folder last. A cache
# whose stamp does not match the versions, the configuration and the toolchain is built again.
#
#   scripts/build-qt-windows.sh            # the folder is $PELLOW_QT_WIN_CACHE or ~/.cache/pellow3
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

./scripts/install-windows-deps.sh >&2
version=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools)
upstream=${version%%+*}
cache=${PELLOW_QT_WIN_CACHE:-$HOME/.cache/pellow3}
prefix="$cache/qt-$upstream-mingw-w64"

features=(
    -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_opengl=OFF
    -DINPUT_opengl=no -DFEATURE_vulkan=OFF -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF
    -DFEATURE_xml=OFF -DFEATURE_tabletevent=OFF -DFEATURE_testlib=ON -DFEATURE_widgets=ON
    -DFEATURE_system_zlib=OFF -DFEATURE_icu=OFF -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF
    -DFEATURE_ico=OFF
)
compiler=$(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix)
stamp="qt6-base $version; mingw-w64 $compiler; ${features[*]}; $(sha256sum <cmake/mingw-w64.cmake)"
translations=/usr/share/qt6/translations/qtbase_ja.qm

# The runtime DLLs Qt's DLLs (and a program linked like them) load, and Qt's Japanese texts where
# Qt looks for them.
complete() {
    local dll
    for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
        cp "$(x86_64-w64-mingw32-g++-posix -print-file-name=$dll)" "$prefix/bin/"
    done
    mkdir -p "$prefix/translations"
    cp "$translations" "$prefix/translations/"
}

if [ -f "$prefix/pellow3-qt.stamp" ] && [ "$(cat "$prefix/pellow3-qt.stamp")" = "$stamp" ]; then
    complete
    echo "$prefix"
    exit 0
fi

# Debian's source package comes from the same suite as the binaries: a deb-src entry beside the
# system's own, then dpkg-source (dpkg-dev) unpacks it with Debian's patches.
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ &&
    ! grep -qs '^deb-src' /etc/apt/sources.list; then
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        sed -e 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
            $sudo tee /etc/apt/sources.list.d/pellow3-deb-src.sources >/dev/null
    else
        sed -n -e 's/^deb /deb-src /p' /etc/apt/sources.list |
            $sudo tee /etc/apt/sources.list.d/pellow3-deb-src.list >/dev/null
    fi
    $sudo apt-get update -qq >&2
fi

work="$cache/qt-$upstream-work"
rm -rf "$work" "$prefix"
mkdir -p "$work"
(cd "$work" && apt-get source -qq "qt6-base=$version" >&2)
srcdir=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'qt6-base-*' | head -1)

cmake -S "$srcdir" -B "$work/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=ON \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_FEATURE_pkg_config=OFF \
    "${features[@]}" >&2
# Qt's own sources warn by the thousand under mingw-w64: the build's output goes to a log beside
# the cache, shown in part only when the build fails.
log="$cache/qt-$upstream-build.log"
echo "building Qt $upstream for Windows (about half an hour on 2 cores; output in $log)" >&2
if ! cmake --build "$work/build" -j"${PELLOW_JOBS:-$(nproc)}" >"$log" 2>&1; then
    grep -E -B2 -A8 'error:|FAILED:' "$log" | head -80 >&2 || true
    echo "Qt's build failed: see $log" >&2
    exit 1
fi
cmake --install "$work/build" >/dev/null
complete
echo "$stamp" >"$prefix/pellow3-qt.stamp"
rm -rf "$work"
echo "$prefix"
