#!/usr/bin/env bash
# The Windows program with its window as users get it: a folder with pellow3.exe, the Qt DLLs and
# plugins it loads, the compiler's runtime DLLs, Qt's Japanese texts and a qt.conf that points Qt
# at them, and the same folder as a zip, from the Release build with the window (build-win-gui/,
# configured by scripts/configure-windows-gui.sh). Installs and builds what is missing first.
# Prints the folder's path last.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-win-gui

./scripts/install-windows-deps.sh >&2
./scripts/configure-windows-gui.sh "$build" >&2
cmake --build "$build" -j"${PELLOW_JOBS:-2}" --target pellow3 >&2
qt=$(./scripts/build-qt-windows.sh)

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
name="pellow3-$version-windows-x64"
folder="$build/$name"

rm -rf "$folder" "$folder.zip"
mkdir -p "$folder/plugins/platforms" "$folder/plugins/styles" "$folder/translations"
cp "$build/app/pellow3.exe" "$folder/"
for dll in Qt6Core Qt6Gui Qt6Widgets libstdc++-6 libgcc_s_seh-1 libwinpthread-1; do
    cp "$qt/bin/$dll.dll" "$folder/"
done
cp "$qt/plugins/platforms/qwindows.dll" "$folder/plugins/platforms/"
cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$folder/plugins/styles/"
cp "$qt/translations/qtbase_ja.qm" "$folder/translations/"
cat >"$folder/qt.conf" <<'EOF'
[Paths]
Prefix = .
Plugins = plugins
Translations = translations
EOF
# Qt is used under the LGPL 3: its DLLs are shipped as they are, and may be replaced.
cp /usr/share/common-licenses/LGPL-3 "$folder/LICENSE-Qt-LGPL-3.txt"
x86_64-w64-mingw32-strip "$folder"/*.dll "$folder"/plugins/*/*.dll "$folder/pellow3.exe"

(cd "$build" && cmake -E tar cf "$name.zip" --format=zip "$name")
echo "$folder"
