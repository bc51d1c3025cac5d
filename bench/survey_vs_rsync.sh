#!/usr/bin/env bash
# Times the survey against rsync's dry run and against the least work any survey must do, on two
# generated pairs of trees (warm cache, median of several runs, the tools taking turns).
#
#   bench/survey_vs_rsync.sh            (BUILD=build BENCH_DIR=/tmp/pellow3-bench RUNS=7)
#
# Prints one table per pair and ends with the line for the 200,000-file pair:
#   survey/rsync <threaded survey / rsync> survey/lower-bound <single-threaded survey / lower bound>
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-$here/build}"
BENCH_DIR="${BENCH_DIR:-/tmp/pellow3-bench}"
RUNS="${RUNS:-7}"
driver="$BUILD/bench/survey_driver"
word=4379  # copy to B, overwrite in B, copy to A, overwrite in A, folders, search inside folders
threads="$(nproc)"

[ -x "$driver" ] || { echo "build first: $driver is missing" >&2; exit 1; }
command -v rsync >/dev/null || { echo "rsync is missing" >&2; exit 1; }

# Makes BENCH_DIR/<name>/A and B once; later runs reuse them.
make_pair() {
    local dir="$BENCH_DIR/$1" files="$2" folders="$3"
    if [ ! -f "$dir/.complete" ]; then
        rm -rf "$dir"
        echo "generating $files files in $folders folders under $dir ..." >&2
        "$driver" --generate "$dir" "$files" "$folders" 1
        touch "$dir/.complete"
    fi
}

# Runs a command once and prints its wall time in microseconds.
time_us() {
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    echo $(((end - start) / 1000))
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

declare -A result
measure() {
    local name="$1" dir="$BENCH_DIR/$1"
    local -a single=("$driver" --threads 0 "$word" "$dir/A/" "$dir/B/")
    local -a threaded=("$driver" --threads "$threads" "$word" "$dir/A/" "$dir/B/")
    local -a lower=("$driver" --lower-bound "$dir/A/" "$dir/B/")
    local -a sync=(rsync -rn --delete --itemize-changes "$dir/A/" "$dir/B/")
    local tool
    declare -A times=()
    # Warm the cache and check that the survey finds what the generator made.
    echo "$name: survey lists $("${single[@]}") items, rsync $("${sync[@]}" | wc -l) lines," \
         "$("${lower[@]}") entries in both trees" >&2
    for ((i = 0; i < RUNS; i++)); do
        times[single]+="$(time_us "${single[@]}") "
        times[threaded]+="$(time_us "${threaded[@]}") "
        times[lower]+="$(time_us "${lower[@]}") "
        times[sync]+="$(time_us "${sync[@]}") "
    done
    for tool in single threaded lower sync; do
        result[$name,$tool]=$(tr ' ' '\n' <<<"${times[$tool]}" | grep . | median)
    done
    printf '%-6s  survey 1 thread %8.1f ms  survey %d threads %8.1f ms  rsync -rn %8.1f ms  lower bound %8.1f ms\n' \
        "$name" "$(ratio "${result[$name,single]}" 1000)" "$threads" \
        "$(ratio "${result[$name,threaded]}" 1000)" "$(ratio "${result[$name,sync]}" 1000)" \
        "$(ratio "${result[$name,lower]}" 1000)"
    printf '%-6s  single/lower %s  threaded/lower %s  single/rsync %s  threaded/rsync %s  rsync/threaded %s\n' \
        "$name" "$(ratio "${result[$name,single]}" "${result[$name,lower]}")" \
        "$(ratio "${result[$name,threaded]}" "${result[$name,lower]}")" \
        "$(ratio "${result[$name,single]}" "${result[$name,sync]}")" \
        "$(ratio "${result[$name,threaded]}" "${result[$name,sync]}")" \
        "$(ratio "${result[$name,sync]}" "${result[$name,threaded]}")"
}

mkdir -p "$BENCH_DIR"
make_pair small 10000 500
make_pair large 200000 10000
measure small
measure large
echo "survey/rsync $(ratio "${result[large,threaded]}" "${result[large,sync]}")" \
     "survey/lower-bound $(ratio "${result[large,single]}" "${result[large,lower]}")"
