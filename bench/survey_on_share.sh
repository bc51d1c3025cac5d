#!/usr/bin/env bash
# Times the survey on a share against rsync's dry run and find, side by side on the same mount:
# share_fs (a FUSE passthrough that delays every lookup, getattr and listing) over a generated
# 20,000-file pair, at 1 ms and 5 ms per request. Every tool starts on a fresh mount, so no run
# profits from what the kernel cached for the one before. The survey and rsync are then timed once
# more each while two CPU-bound processes run beside them, the share at a higher priority (as
# root), so that only the client side is slowed. Also copies 1,000 small files onto the 1 ms share
# with the file layer and with `cp -a`. Every run's time is printed, with the load average before
# and after each set of runs, and the share's count of requests and the most it had in flight.
#
#   bench/survey_on_share.sh     (BUILD=build WORK_DIR=/tmp RUNS=1 SYNC_RUNS=RUNS PLUS=1: also
#                                 with listings that carry attributes, as NFS and SMB send them;
#                                 SERIAL=1: also on a share that takes one lookup or listing per
#                                 folder at a time, as FUSE file systems on libfuse before 3.17)
#
# rsync and find take about 250 s per run at 5 ms: SYNC_RUNS (at most RUNS) runs them fewer times
# than the survey. Ratios are of medians. The last two lines:
#   share-survey-busy/rsync <ratio at 1 ms> <ratio at 5 ms>  (beside two CPU-bound processes)
#   share-survey/rsync <ratio at 1 ms> <ratio at 5 ms>  (our time / rsync's)
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-$here/build}"
RUNS="${RUNS:-1}"
SYNC_RUNS="${SYNC_RUNS:-$RUNS}"
PLUS="${PLUS:-0}"
SERIAL="${SERIAL:-0}"
word=4379  # copy to B, overwrite in B, copy to A, overwrite in A, folders, search inside folders
in_flight=64  # the survey's readers on a share

cmake --build "$BUILD" --target share_fs survey_driver copy_driver >&2
fs="$BUILD/bench/share_fs"
driver="$BUILD/bench/survey_driver"
copier="$BUILD/bench/copy_driver"
# The share runs ahead of everything else where the user may raise a priority.
fs_nice=()
[ "$(id -u)" = 0 ] && fs_nice=(nice -n -10)

work=$(mktemp -d "${WORK_DIR:-/tmp}/pellow-share-bench-XXXXXX")
mnt="$work/mnt"
fs_pid=""
burners=()
mkdir "$mnt"

unmount() {
  if mountpoint -q "$mnt"; then fusermount3 -u "$mnt" 2>/dev/null || umount -l "$mnt"; fi
  if [ -n "$fs_pid" ]; then wait "$fs_pid" 2>/dev/null || true; fi
  fs_pid=""
}
stop_burners() {
  local pid
  for pid in "${burners[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  burners=()
}
cleanup() {
  stop_burners
  unmount
  # Never remove a folder with a mount still inside.
  if mountpoint -q "$mnt"; then echo "still mounted, left in place: $mnt" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# mount_share DELAY_US [share_fs options]: a fresh share of $work/src on $mnt, reporting its
# requests to $work/report when unmounted.
mount_share() {
  unmount
  rm -f "$work/report"
  "${fs_nice[@]}" "$fs" "$work/src" "$mnt" --report "$work/report" --delay-us "$@" &
  fs_pid=$!
  for _ in $(seq 100); do
    mountpoint -q "$mnt" && return 0
    sleep 0.1
  done
  echo "share_fs did not mount on $mnt" >&2
  exit 1
}

# Prints a command's wall time in milliseconds.
time_ms() {
  local TIMEFORMAT='%3R' out
  out=$( { time "$@" >/dev/null 2>&1; } 2>&1 )
  awk '{ printf "%d", $1 * 1000 }' <<<"$out"
}
median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
load() { cut -d' ' -f1-3 /proc/loadavg; }

echo "load average at the start: $(load)"
echo "generating 20,000 files in 1,000 folders under $work/src ..." >&2
"$driver" --generate "$work/src" 20000 1000 1
entries=$("$driver" --lower-bound "$work/src/A/" "$work/src/B/")
expected=$("$driver" --threads 0 "$word" "$work/src/A/" "$work/src/B/")

survey=("$driver" "$word" "$mnt/A/" "$mnt/B/")
sync=(rsync -rn --delete "$mnt/A/" "$mnt/B/")
walk=(find "$mnt/A/" "$mnt/B/" -printf '%y %s %T@ %p\n')

declare -A result
# measure LABEL "TOOLS" DELAY_US [share_fs options]: each tool on a fresh mount, taking turns;
# the survey RUNS times, the others SYNC_RUNS times.
measure() {
  local label="$1" tools="$2" delay="$3" tool i
  shift 3
  mount_share "$delay" "$@"
  local got
  got=$("${survey[@]}")
  [ "$got" = "$expected" ] || { echo "survey on the share lists $got items, locally $expected" >&2; exit 1; }
  unmount
  echo "$label: share requests of the survey: $(cat "$work/report")"
  local before
  before=$(load)
  declare -A times=()
  for ((i = 0; i < RUNS; i++)); do
    for tool in $tools; do
      [ "$tool" = survey ] || ((i < SYNC_RUNS)) || continue
      local -n cmd="$tool"
      mount_share "$delay" "$@"
      times[$tool]+="$(time_ms "${cmd[@]}") "
      unset -n cmd
    done
  done
  unmount
  for tool in $tools; do
    result[$label,$tool]=$(median <<<"${times[$tool]}")
    printf '%-10s %-6s runs ms: %s\n' "$label" "$tool" "${times[$tool]}"
  done
  echo "$label: load average before $before, after $(load)"
  local lower=$((entries * delay / 1000 / in_flight))
  printf '%-10s median wall ms: survey %d, rsync -rn --delete %d' \
    "$label" "${result[$label,survey]}" "${result[$label,sync]}"
  [[ " $tools " == *" walk "* ]] && printf ', find -printf %d' "${result[$label,walk]}"
  printf ', lower bound %d (%d entries x %d us / %d in flight)\n' \
    "$lower" "$entries" "$delay" "$in_flight"
  printf '%-10s survey/rsync %s' "$label" "$(ratio "${result[$label,survey]}" "${result[$label,sync]}")"
  [[ " $tools " == *" walk "* ]] &&
    printf '  survey/find %s' "$(ratio "${result[$label,survey]}" "${result[$label,walk]}")"
  printf '  survey/lower-bound %s\n' "$(ratio "${result[$label,survey]}" "$((lower > 0 ? lower : 1))")"
}

measure "1 ms" "survey sync walk" 1000
measure "5 ms" "survey sync walk" 5000
if [ "$PLUS" = 1 ]; then
  measure "1 ms plus" "survey sync walk" 1000 --plus
  measure "5 ms plus" "survey sync walk" 5000 --plus
fi
if [ "$SERIAL" = 1 ]; then
  measure "1 ms serial" "survey sync" 1000 --serial-dirops
  measure "5 ms serial" "survey sync" 5000 --serial-dirops
fi

# Two CPU-bound processes beside the survey and rsync.
for _ in 1 2; do
  ( while :; do :; done ) &
  burners+=($!)
done
measure "1 ms busy" "survey sync" 1000
measure "5 ms busy" "survey sync" 5000
stop_burners

# 1,000 files of 1 KiB in 10 folders, copied onto the 1 ms share by the file layer and by cp -a.
mkdir -p "$work/src/copy/files"
for d in $(seq 0 9); do
  mkdir "$work/src/copy/files/d$d"
  for f in $(seq 0 99); do head -c 1024 /dev/urandom >"$work/src/copy/files/d$d/f$f"; done
done
declare -A copy=()
for ((i = 0; i < RUNS; i++)); do
  mount_share 1000
  mkdir "$mnt/copy/ours$i" "$mnt/copy/cp$i"
  copy[ours]+="$(time_ms "$copier" "$work/src/copy/files" "$mnt/copy/ours$i") "
  copy[cp]+="$(time_ms cp -a "$work/src/copy/files" "$mnt/copy/cp$i/") "
  diff -r "$work/src/copy/files" "$mnt/copy/ours$i/files" >/dev/null ||
    { echo "the copy on the share differs from its source" >&2; exit 1; }
done
ours=$(median <<<"${copy[ours]}")
cp_ms=$(median <<<"${copy[cp]}")
printf '1,000 files onto the 1 ms share, wall ms: file layer %d, cp -a %d\n' "$ours" "$cp_ms"
echo "share-copy/cp-a $(ratio "$ours" "$cp_ms")"
echo "load average at the end: $(load)"

echo "share-survey-busy/rsync $(ratio "${result[1 ms busy,survey]}" "${result[1 ms busy,sync]}")" \
     "$(ratio "${result[5 ms busy,survey]}" "${result[5 ms busy,sync]}")"
echo "share-survey/rsync $(ratio "${result[1 ms,survey]}" "${result[1 ms,sync]}")" \
     "$(ratio "${result[5 ms,survey]}" "${result[5 ms,sync]}")"
