#!/usr/bin/env bash
# Times the first survey of the day, nothing in the cache, against rsync's dry run on the generated
# 200,000-file pair of survey_vs_rsync.sh: the page, inode and folder caches are dropped before
# every run, the tools taking turns. Needs root (/proc/sys/vm/drop_caches); without it, says so and
# measures nothing.
#
#   bench/survey_cold.sh            (BUILD=build BENCH_DIR=/tmp/pellow3-bench RUNS=5)
#
# Prints every run's wall and CPU time, the disk's reads and busy time (from /proc/diskstats) and
# the load average before and after, compares the survey as the program runs it with the survey
# on one worker per core and with the least any survey must do (two `find`s side by side that only
# list and stat A and B: the kernel's own cost of reading the folders and files from the disk),
# and ends with the line:
#   cold-survey/rsync <median survey / median rsync>  (wall time)
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-$here/build}"
BENCH_DIR="${BENCH_DIR:-/tmp/pellow3-bench}"
RUNS="${RUNS:-5}"
driver="$BUILD/bench/survey_driver"
word=4379  # copy to B, overwrite in B, copy to A, overwrite in A, folders, search inside folders

if [ "$(id -u)" != 0 ] || [ ! -w /proc/sys/vm/drop_caches ]; then
    echo "survey_cold.sh drops the caches before every run and needs root for that; nothing measured"
    exit 0
fi
[ -x "$driver" ] || { echo "build first: $driver is missing" >&2; exit 1; }
if grep -qs '^CMAKE_BUILD_TYPE:STRING=Debug$' "$BUILD/CMakeCache.txt"; then
    echo "$BUILD is a Debug build: time a Release build (BUILD=...)" >&2
    exit 1
fi
command -v rsync >/dev/null || { echo "rsync is missing" >&2; exit 1; }

# shellcheck source=bench/pairs.sh
. "$here/bench/pairs.sh"
mkdir -p "$BENCH_DIR"
make_pair large 200000 10000
dir="$BENCH_DIR/large"
# The disk holding the pair, as /proc/diskstats names it (its whole disk for a partition).
disk=$(lsblk -no PKNAME "$(df --output=source "$dir" | tail -1)" 2>/dev/null || true)
[ -n "$disk" ] || disk=$(basename "$(df --output=source "$dir" | tail -1)")

survey=("$driver" "$word" "$dir/A/" "$dir/B/")
cores=("$driver" --threads "$(nproc)" "$word" "$dir/A/" "$dir/B/")
# shellcheck disable=SC2016  # the inner shell expands $1 and $2
listing=(bash -c 'find "$1" -printf "%s %T@\n" >/dev/null & find "$2" -printf "%s %T@\n" >/dev/null; wait' \
    - "$dir/A/" "$dir/B/")
sync_=(rsync -rn --delete "$dir/A/" "$dir/B/")

# Disk reads and milliseconds busy so far.
disk_counts() { awk -v d="$disk" '$3 == d { print $4, $13 }' /proc/diskstats; }
# Runs a command on empty caches; prints "wall:cpu:reads:busy" (milliseconds, reads).
cold_run() {
    local TIMEFORMAT='%3R %3U %3S' out before after
    sync
    echo 3 >/proc/sys/vm/drop_caches
    read -r -a before <<<"$(disk_counts)"
    out=$( { time "$@" >/dev/null 2>&1; } 2>&1 )
    read -r -a after <<<"$(disk_counts)"
    awk -v r=$((${after[0]:-0} - ${before[0]:-0})) -v b=$((${after[1]:-0} - ${before[1]:-0})) \
        '{ printf "%d:%d:%d:%d", $1 * 1000, ($2 + $3) * 1000, r, b }' <<<"$out"
}
median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

echo "cold survey of $dir on $disk; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
declare -A wall=()
for ((i = 0; i < RUNS; i++)); do
    for tool in survey cores listing sync_; do
        declare -n cmd="$tool"
        t=$(cold_run "${cmd[@]}")
        unset -n cmd
        IFS=: read -r w c r b <<<"$t"
        wall[$tool]+="$w "
        printf 'run %d %-7s wall %5d ms  cpu %5d ms  disk reads %6d  disk busy %5d ms\n' \
            "$i" "${tool%_}" "$w" "$c" "$r" "$b"
    done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
s=$(median <<<"${wall[survey]}")
k=$(median <<<"${wall[cores]}")
l=$(median <<<"${wall[listing]}")
r=$(median <<<"${wall[sync_]}")
printf 'median wall ms: survey %d, survey on %d workers %d, two finds %d, rsync -rn --delete %d\n' \
    "$s" "$(nproc)" "$k" "$l" "$r"
echo "cold-survey-cores/rsync $(ratio "$k" "$r")"
echo "cold-listing/rsync $(ratio "$l" "$r")"
echo "cold-survey/rsync $(ratio "$s" "$r")"
