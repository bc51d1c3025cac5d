#!/usr/bin/env bash
# Times the survey against rsync's dry run and against the least work any survey must do, on two
# generated pairs of trees (warm cache, median of several runs, the tools taking turns).
#
#   bench/survey_vs_rsync.sh            (BUILD=build BENCH_DIR=/tmp/pellow3-bench RUNS=7)
#
# Prints wall and CPU times and their ratios per pair, and ends with the line for the 200,000-file
# pair (wall time):
#   survey/rsync <threaded survey / rsync> survey/lower-bound <single-threaded survey / lower bound>
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-$here/build}"
BENCH_DIR="${BENCH_DIR:-/tmp/pellow3-bench}"
RUNS="${RUNS:-7}"
driver="$BUILD/bench/survey_driver"
word=4379  # copy to B, overwrite in B, copy to A, overwrite in A, folders, search inside folders

[ -x "$driver" ] || { echo "build first: $driver is missing" >&2; exit 1; }
command -v rsync >/dev/null || { echo "rsync is missing" >&2; exit 1; }

# shellcheck source=bench/pairs.sh
. "$here/bench/pairs.sh"

# Runs a command once and prints its wall time and its CPU time (user + system, all processes and
# threads) in milliseconds, joined by ":". CPU time tells more than wall time on a busy machine.
time_ms() {
    local TIMEFORMAT='%3R %3U %3S' out
    out=$( { time "$@" >/dev/null 2>&1; } 2>&1 )
    awk '{ printf "%d:%d", $1 * 1000, ($2 + $3) * 1000 }' <<<"$out"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

declare -A result
measure() {
    local name="$1" dir="$BENCH_DIR/$1"
    local -a single=("$driver" --threads 0 "$word" "$dir/A/" "$dir/B/")
    # As the program runs it: a worker per core, more while reads wait on the disk.
    local -a threaded=("$driver" "$word" "$dir/A/" "$dir/B/")
    local -a lower=("$driver" --lower-bound "$dir/A/" "$dir/B/")
    local -a sync=(rsync -rn --delete --itemize-changes "$dir/A/" "$dir/B/")
    local tool i
    declare -A wall=() cpu=()
    # Warm the cache and check that the survey finds what the generator made.
    echo "$name: survey lists $("${single[@]}") items, rsync $("${sync[@]}" | wc -l) lines," \
         "$("${lower[@]}") entries in both trees" >&2
    for ((i = 0; i < RUNS; i++)); do
        for tool in single threaded lower sync; do
            local -n cmd="$tool"
            local t
            t=$(time_ms "${cmd[@]}")
            wall[$tool]+="${t%:*} "
            cpu[$tool]+="${t#*:} "
            unset -n cmd
        done
    done
    for tool in single threaded lower sync; do
        result[$name,$tool]=$(tr ' ' '\n' <<<"${wall[$tool]}" | grep . | median)
        result[$name,$tool,cpu]=$(tr ' ' '\n' <<<"${cpu[$tool]}" | grep . | median)
    done
    printf '%-6s  wall ms: survey 1 thread %d, survey threaded %d, rsync -rn %d, lower bound %d\n' \
        "$name" "${result[$name,single]}" "${result[$name,threaded]}" \
        "${result[$name,sync]}" "${result[$name,lower]}"
    printf '%-6s  cpu ms:  survey 1 thread %d, survey threaded %d, rsync -rn %d, lower bound %d\n' \
        "$name" "${result[$name,single,cpu]}" "${result[$name,threaded,cpu]}" \
        "${result[$name,sync,cpu]}" "${result[$name,lower,cpu]}"
    printf '%-6s  wall: single/lower %s  threaded/lower %s  single/rsync %s  threaded/rsync %s  rsync/threaded %s\n' \
        "$name" "$(ratio "${result[$name,single]}" "${result[$name,lower]}")" \
        "$(ratio "${result[$name,threaded]}" "${result[$name,lower]}")" \
        "$(ratio "${result[$name,single]}" "${result[$name,sync]}")" \
        "$(ratio "${result[$name,threaded]}" "${result[$name,sync]}")" \
        "$(ratio "${result[$name,sync]}" "${result[$name,threaded]}")"
    printf '%-6s  cpu:  single/lower %s  threaded/lower %s  single/rsync %s  threaded/rsync %s\n' \
        "$name" "$(ratio "${result[$name,single,cpu]}" "${result[$name,lower,cpu]}")" \
        "$(ratio "${result[$name,threaded,cpu]}" "${result[$name,lower,cpu]}")" \
        "$(ratio "${result[$name,single,cpu]}" "${result[$name,sync,cpu]}")" \
        "$(ratio "${result[$name,threaded,cpu]}" "${result[$name,sync,cpu]}")"
}

mkdir -p "$BENCH_DIR"
make_pair small 10000 500
make_pair large 200000 10000
measure small
measure large
echo "survey/rsync $(ratio "${result[large,threaded]}" "${result[large,sync]}")" \
     "survey/lower-bound $(ratio "${result[large,single]}" "${result[large,lower]}")"
