#!/usr/bin/env bash
# Times Synchronise through the main window (progress window shown, under Xvfb) against the run
# without a display, on the same data: 20,000 one-byte files in 200 folders that B already has
# (each file its own item), and one 1 GiB file. Also times Search through the window against the
# survey without one on a generated pair of 200,000 files. The two take turns; medians of RUNS.
#
#   bench/gui_run_vs_headless.sh        (BUILD=build BENCH_DIR=/tmp/pellow3-gui-bench RUNS=3)
#
# Ends with the lines
#   gui-survey/headless <ratio on the 200,000-file pair>
#   gui-run/headless <ratio small files> <ratio 1 GiB>
# The window's times are of its survey and run; its run's closing survey is shown apart.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-$here/build}"
BENCH_DIR="${BENCH_DIR:-/tmp/pellow3-gui-bench}"
RUNS="${RUNS:-3}"

if [ ! -f "$BUILD/build.ninja" ]; then
    cmake -S "$here" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
fi
cmake --build "$BUILD" --target gui_driver survey_driver >&2
driver="$BUILD/bench/gui_driver"
surveyDriver="$BUILD/bench/survey_driver"

# A display of our own, on the first free number, for as long as the script runs.
display=99
while [ -e "/tmp/.X$display-lock" ] || [ -e "/tmp/.X11-unix/X$display" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done

mkdir -p "$BENCH_DIR"
ini="$BENCH_DIR/Pellow.ini"
# Copy new files to B, search inside folders, folders too; the survey pair: all four copies.
cat >"$ini" <<INI
[small]
PathA=$BENCH_DIR/small/A/
PathB=$BENCH_DIR/small/B/
Options=4353
[big]
PathA=$BENCH_DIR/big/A/
PathB=$BENCH_DIR/big/B/
Options=4353
[survey]
PathA=$BENCH_DIR/survey/A/
PathB=$BENCH_DIR/survey/B/
Options=4379
INI

if [ ! -f "$BENCH_DIR/small/.complete" ]; then
    echo "generating 20,000 files in 200 folders ..." >&2
    rm -rf "$BENCH_DIR/small"
    for ((d = 0; d < 200; d++)); do
        folder="$(printf 'd%03d' "$d")"
        mkdir -p "$BENCH_DIR/small/A/$folder" "$BENCH_DIR/small/B/$folder"
        (cd "$BENCH_DIR/small/A/$folder" && for ((f = 0; f < 100; f++)); do printf x >"f$f"; done)
    done
    touch "$BENCH_DIR/small/.complete"
fi
if [ ! -f "$BENCH_DIR/big/.complete" ]; then
    echo "generating one 1 GiB file ..." >&2
    rm -rf "$BENCH_DIR/big"
    mkdir -p "$BENCH_DIR/big/A" "$BENCH_DIR/big/B"
    head -c 1073741824 /dev/urandom >"$BENCH_DIR/big/A/big.bin"
    touch "$BENCH_DIR/big/.complete"
fi
if [ ! -f "$BENCH_DIR/survey/.complete" ]; then
    echo "generating the 200,000-file pair ..." >&2
    rm -rf "$BENCH_DIR/survey"
    "$surveyDriver" --generate "$BENCH_DIR/survey" 200000 10000 1
    touch "$BENCH_DIR/survey/.complete"
fi

# B as before any run: the folders stay, the copied files go.
reset() { find "$BENCH_DIR/$1/B" -type f -delete; sync; }

# Runs the driver in a mode: prints "<ms> <ms of the closing survey>".
run() {
    local name="$1" mode="$2"
    if [ "$mode" = headless ]; then
        env -u DISPLAY -u WAYLAND_DISPLAY "$driver" "$ini" "$name" headless
    else
        DISPLAY=":$display" QT_QPA_PLATFORM=xcb "$driver" "$ini" "$name" "$mode" 2>/dev/null
    fi
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

declare -A ratios
for name in small big; do
    headless=() gui=() closing=()
    for ((i = 0; i < RUNS; i++)); do
        reset "$name"
        headless+=("$(run "$name" headless | cut -d' ' -f1)")
        reset "$name"
        read -r t c < <(run "$name" gui-run)
        gui+=("$t") closing+=("$c")
    done
    h="$(printf '%s\n' "${headless[@]}" | median)"
    g="$(printf '%s\n' "${gui[@]}" | median)"
    c="$(printf '%s\n' "${closing[@]}" | median)"
    ratios[$name]="$(ratio "$g" "$h")"
    echo "$name: headless ${headless[*]} ms, window ${gui[*]} ms (closing survey $c ms)," \
         "median ratio ${ratios[$name]}"
done

headless=() gui=()
for ((i = 0; i < RUNS; i++)); do
    TIMEFORMAT='%3R'
    t="$( { time "$surveyDriver" 4379 "$BENCH_DIR/survey/A/" "$BENCH_DIR/survey/B/" >/dev/null; } 2>&1 )"
    headless+=("$(awk -v s="$t" 'BEGIN { printf "%d", s * 1000 }')")
    gui+=("$(run survey gui-survey | cut -d' ' -f1)")
done
h="$(printf '%s\n' "${headless[@]}" | median)"
g="$(printf '%s\n' "${gui[@]}" | median)"
echo "survey: headless ${headless[*]} ms, window ${gui[*]} ms"
echo "gui-survey/headless $(ratio "$g" "$h")"
echo "gui-run/headless ${ratios[small]} ${ratios[big]}"
