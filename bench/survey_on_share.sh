#!/usr/bin/env bash
# Times the survey on a share against rsync's dry run and find, side by side on the same mount:
# share_fs (a FUSE passthrough that delays every lookup, getattr and listing) over a generated
# 20,000-file pair, at 1 ms and 5 ms per request. Every tool starts on a fresh mount, so no run
# profits from what the kernel cached for the one before. Also copies 1,000 small files onto the
# 1 ms share with the file layer and with `cp -a`.
#
#   bench/survey_on_share.sh     (BUILD=build WORK_DIR=/tmp RUNS=1 PLUS=1: also with listings
#                                 that carry attributes, as NFS and SMB send them)
#
# Ends with the line: share-survey/rsync <ratio at 1 ms> <ratio at 5 ms>  (our time / rsync's)
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-$here/build}"
RUNS="${RUNS:-1}"
PLUS="${PLUS:-0}"
word=4379  # copy to B, overwrite in B, copy to A, overwrite in A, folders, search inside folders
in_flight=64  # the survey's readers on a share

cmake --build "$BUILD" --target share_fs survey_driver copy_driver >&2
fs="$BUILD/bench/share_fs"
driver="$BUILD/bench/survey_driver"
copier="$BUILD/bench/copy_driver"

work=$(mktemp -d "${WORK_DIR:-/tmp}/pellow-share-bench-XXXXXX")
mnt="$work/mnt"
fs_pid=""
mkdir "$mnt"

unmount() {
  if mountpoint -q "$mnt"; then fusermount3 -u "$mnt" 2>/dev/null || umount -l "$mnt"; fi
  if [ -n "$fs_pid" ]; then wait "$fs_pid" 2>/dev/null || true; fi
  fs_pid=""
}
cleanup() {
  unmount
  # Never remove a folder with a mount still inside.
  if mountpoint -q "$mnt"; then echo "still mounted, left in place: $mnt" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# mount_share DELAY_US [--plus]: a fresh share of $work/src on $mnt.
mount_share() {
  unmount
  "$fs" "$work/src" "$mnt" --delay-us "$@" &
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

echo "generating 20,000 files in 1,000 folders under $work/src ..." >&2
"$driver" --generate "$work/src" 20000 1000 1
entries=$("$driver" --lower-bound "$work/src/A/" "$work/src/B/")
expected=$("$driver" --threads 0 "$word" "$work/src/A/" "$work/src/B/")

survey=("$driver" "$word" "$mnt/A/" "$mnt/B/")
sync=(rsync -rn --delete "$mnt/A/" "$mnt/B/")
walk=(find "$mnt/A/" "$mnt/B/" -printf '%y %s %T@ %p\n')

declare -A result
# measure LABEL DELAY_US [--plus]
measure() {
  local label="$1" delay="$2" tool i
  shift 2
  mount_share "$delay" "$@"
  local got
  got=$("${survey[@]}")
  [ "$got" = "$expected" ] || { echo "survey on the share lists $got items, locally $expected" >&2; exit 1; }
  declare -A times=()
  for ((i = 0; i < RUNS; i++)); do
    for tool in survey sync walk; do
      local -n cmd="$tool"
      mount_share "$delay" "$@"
      times[$tool]+="$(time_ms "${cmd[@]}") "
      unset -n cmd
    done
  done
  for tool in survey sync walk; do result[$label,$tool]=$(median <<<"${times[$tool]}"); done
  local lower=$((entries * delay / 1000 / in_flight))
  printf '%-10s wall ms: survey %d, rsync -rn --delete %d, find -printf %d, lower bound %d' \
    "$label" "${result[$label,survey]}" "${result[$label,sync]}" "${result[$label,walk]}" "$lower"
  printf ' (%d entries x %d us / %d in flight)\n' "$entries" "$delay" "$in_flight"
  printf '%-10s survey/rsync %s  survey/find %s  survey/lower-bound %s\n' "$label" \
    "$(ratio "${result[$label,survey]}" "${result[$label,sync]}")" \
    "$(ratio "${result[$label,survey]}" "${result[$label,walk]}")" \
    "$(ratio "${result[$label,survey]}" "$((lower > 0 ? lower : 1))")"
}

measure "1 ms" 1000
measure "5 ms" 5000
if [ "$PLUS" = 1 ]; then
  measure "1 ms plus" 1000 --plus
  measure "5 ms plus" 5000 --plus
fi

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

echo "share-survey/rsync $(ratio "${result[1 ms,survey]}" "${result[1 ms,sync]}")" \
     "$(ratio "${result[5 ms,survey]}" "${result[5 ms,sync]}")"
