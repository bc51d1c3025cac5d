#!/usr/bin/env bash
# Starts the packaged Windows program (scripts/package-windows.sh) with its window under wine, on
# an X display of its own with a window manager, and uses it as a user would: the window opens on
# a setting with a Japanese name from a code-page-932 Pellow.ini beside the program; 調査 (Ctrl+F),
# 更新開始 (Ctrl+S), then Alt+F4. Checks that B received A's files,
# that closing wrote the window's bounds into Pellow.ini, and that the file is still code page 932
# with the setting's name whole. A screenshot of the window is left as <folder>.smoke.png.
#   scripts/windows-window-smoke.sh <package folder>
set -euo pipefail
package=$(cd "$1" && pwd)
shot="$package.smoke.png"
work=$(mktemp -d /tmp/pellow3-smoke.XXXXXX)
xvfb=""
wm=""

fail() {
    echo "windows-window-smoke: $*" >&2
    exit 1
}
cleanup() {
    wineserver -k 2>/dev/null || true
    [ -n "$wm" ] && kill "$wm" 2>/dev/null
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# The display: Xvfb writes its number once it takes clients; openbox frames and focuses windows.
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$work/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 40); do
    grep -q . "$work/display" && break
    sleep 0.5
done
grep -q . "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -1 "$work/display")"
openbox >/dev/null 2>&1 &
wm=$!

# wine of its own in the work folder, never the user's; the program as a user unpacks it.
export WINEPREFIX="$work/wine" WINEDEBUG=-all HOME="$work/home"
unset QT_QPA_PLATFORM
mkdir -p "$HOME"
wine wineboot --init </dev/null >/dev/null 2>&1
wineserver -w
cp -r "$package" "$work/prog"
mkdir -p "$work/A/写真" "$work/B"
echo one >"$work/A/new.txt"
echo two >"$work/A/写真/deep.txt"

name="写真の同期"
pathA=$(winepath -w "$work/A/")
pathB=$(winepath -w "$work/B/")
# Options: copy new files to B, overwrite older ones there, folders too.
printf '[Default]\r\ncbIndex=0\r\n[%s]\r\nPathA=%s\r\nPathB=%s\r\nOptions=%s\r\n' \
    "$name" "$pathA" "$pathB" $((1 | 2 | 4096)) | iconv -f UTF-8 -t CP932 >"$work/prog/Pellow.ini"

wine "$work/prog/pellow3.exe" </dev/null >"$work/out.txt" 2>&1 &
program=$!

window=""
for _ in $(seq 120); do
    window=$(xdotool search --onlyvisible --name '^Orvelle Pellow3' 2>/dev/null | head -1) && [ -n "$window" ] && break
    sleep 0.5
done
[ -n "$window" ] || fail "no window appeared: $(cat "$work/out.txt")"
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
sleep 1
xdotool key --window "$window" ctrl+f
# 更新開始 is offered once the survey has ended: asked again until B has the files, as a user
# would (a press while a run goes on, or with nothing left to do, does nothing).
for _ in $(seq 40); do
    sleep 3
    [ -f "$work/B/写真/deep.txt" ] && [ -f "$work/B/new.txt" ] && break
    xdotool key --window "$window" ctrl+s
done
[ "$(cat "$work/B/new.txt" 2>/dev/null)" = one ] || fail "B did not get new.txt"
[ "$(cat "$work/B/写真/deep.txt" 2>/dev/null)" = two ] || fail "B did not get 写真/deep.txt"
sleep 2
import -window root "$shot"

# Closed with Alt+F4, which the window manager turns into the title bar's close request.
xdotool windowactivate --sync "$window" 2>/dev/null || true
xdotool key alt+F4
for _ in $(seq 60); do
    kill -0 "$program" 2>/dev/null || break
    sleep 0.5
done
kill -0 "$program" 2>/dev/null && fail "the window did not close"
wait "$program" || fail "the program ended with $?: $(cat "$work/out.txt")"

ini=$(iconv -f CP932 -t UTF-8 "$work/prog/Pellow.ini") || fail "Pellow.ini is no longer code page 932"
grep -q "^\[$name\]" <<<"$ini" || fail "the setting's name did not stay whole: $ini"
for key in Top Left Width Height; do
    grep -q "^$key=[0-9-]" <<<"$ini" || fail "closing did not write $key: $ini"
done
echo "windows-window-smoke: the window surveyed, synchronised and closed; screenshot $shot"
