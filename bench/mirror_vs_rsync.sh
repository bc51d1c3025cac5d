#!/usr/bin/env bash
# Times a whole mirror run A -> B (copy new, overwrite older, delete extra; trash off) of the
# unattended pellow3 against `rsync -a --delete` doing the same work on an identical copy of B,
# on the generated 200,000-file pair with about 1 % changed. Median of several runs; B is restored
# from a pristine copy before each run (not timed). Checks that both leave the same tree.
#
#   bench/mirror_vs_rsync.sh            (BUILD=build BENCH_DIR=/tmp/pellow3-bench RUNS=3
#                                        FILES=200000 FOLDERS=10000)
# Last line: mirror/rsync <ratio of the medians>
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-$here/build}"
BENCH_DIR="${BENCH_DIR:-/tmp/pellow3-bench}"
RUNS="${RUNS:-3}"
FILES="${FILES:-200000}"
FOLDERS="${FOLDERS:-10000}"
driver="$BUILD/bench/survey_driver"
program="$BUILD/app/pellow3"
[ -x "$driver" ] && [ -x "$program" ] || { echo "build first" >&2; exit 1; }

pair="$BENCH_DIR/mirror-$FILES"
if [ ! -f "$pair/.complete" ]; then
    rm -rf "$pair"
    echo "generating $FILES files in $FOLDERS folders under $pair ..." >&2
    "$driver" --generate "$pair" "$FILES" "$FOLDERS" 1
    touch "$pair/.complete"
fi

work=$(mktemp -d "$BENCH_DIR/mirror-run-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/prog"
cp "$program" "$work/prog/pellow3"
printf '[Mirror]\r\nPathA=%s/A/\r\nPathB=%s/B/\r\nOptions=4359\r\n' "$pair" "$work" \
    >"$work/prog/Pellow.ini"

ms() {
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
    end=$(date +%s%N)
    echo $(((end - start) / 1000000))
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

pellow_times=() rsync_times=()
for ((i = 0; i < RUNS; i++)); do
    rm -rf "$work/B" "$work/R"
    cp -a "$pair/B" "$work/B"
    cp -a "$pair/B" "$work/R"
    sync
    pellow_times+=("$(ms env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
        HOME="$work" "$work/prog/pellow3" Mirror)")
    rsync_times+=("$(ms rsync -a --delete "$pair/A/" "$work/R/")")
    if ((i == 0)); then
        diff -rq "$work/B" "$work/R" >/dev/null || { echo "the two mirrors differ" >&2; exit 1; }
    fi
    echo "run $((i + 1)): pellow3 ${pellow_times[-1]} ms, rsync ${rsync_times[-1]} ms" >&2
done

p=$(printf '%s\n' "${pellow_times[@]}" | median)
r=$(printf '%s\n' "${rsync_times[@]}" | median)
echo "median: pellow3 $p ms, rsync -a --delete $r ms"
awk -v p="$p" -v r="$r" 'BEGIN { printf "mirror/rsync %.3f\n", p / r }'
