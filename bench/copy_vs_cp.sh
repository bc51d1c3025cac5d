#!/usr/bin/env bash
# Times copying a tree of 10,000 small files and one 1 GiB file into an empty folder with the file
# operation layer (copy_driver), `cp -a` and `rsync -a`; prints the median of several warm-cache
# runs and the ratios. The driver makes the data durable (one syncfs) before it renames the copy
# into place, so cp is also timed with `sync -f` after it. Last line: copy/cp-a <ratio 10,000 files> <ratio 1 GiB file>, against
# `cp -a` followed by `sync -f`.
#
#   bench/copy_vs_cp.sh [path/to/copy_driver]     (BENCH_DIR: where to work, default /tmp;
#                                                 RUNS: timed runs per tool, default 5)
set -euo pipefail

driver=$(realpath "${1:-build/bench/copy_driver}")
bench_dir=${BENCH_DIR:-/tmp}
runs=${RUNS:-5}
[ -x "$driver" ] || { echo "no copy_driver at $driver (build first)" >&2; exit 1; }

# The 1 GiB source, its copy and the tree twice, with room to spare.
need_kib=$((3 * 1024 * 1024))
avail_kib=$(df -Pk "$bench_dir" | awk 'NR == 2 { print $4 }')
if [ "$avail_kib" -lt "$need_kib" ]; then
  echo "not enough free space in $bench_dir: ${avail_kib} KiB, need ${need_kib} KiB" >&2
  exit 1
fi

work=$(mktemp -d "$bench_dir/pellow-copy-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "making the test data in $work ..."
# 10,000 files of 0 bytes to 64 KiB (mostly small) in 100 folders, two levels deep.
perl -e '
  srand(42);
  my $root = shift;
  my $blob = pack("C*", map { int(rand(256)) } 1 .. 131072);
  for my $d (0 .. 99) {
    my $dir = sprintf("%s/dir%02d/sub%d", $root, $d, $d % 7);
    system("mkdir", "-p", $dir) == 0 or die;
    for my $f (0 .. 99) {
      my $size = int(rand(1) ** 3 * 65536);
      open(my $out, ">", "$dir/file$f.dat") or die;
      print $out substr($blob, int(rand(65536)), $size);
      close($out);
    }
  }' "$work/tree"
head -c $((1 << 30)) /dev/urandom >"$work/big.bin"
sync

# time_copy TOOL SOURCE: seconds of one copy of SOURCE into an empty folder.
time_copy() {
  local tool=$1 source=$2 dest="$work/dest"
  rm -rf "$dest"
  mkdir "$dest"
  sync
  local start end
  start=$(date +%s%N)
  case $tool in
    driver) "$driver" "$source" "$dest" ;;
    cp) cp -a "$source" "$dest/" ;;
    cp+sync) cp -a "$source" "$dest/" && sync -f "$dest" ;;
    rsync) rsync -a "$source" "$dest/" ;;
  esac
  end=$(date +%s%N)
  echo "scale=4; ($end - $start) / 1000000000" | bc
}

# median TIMES...: the middle value.
median() { printf '%s\n' "$@" | sort -n | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }'; }

# One untimed round to warm the cache, then $runs rounds; the tools take turns within a round, so
# that a change in the machine's load falls on all of them alike.
tools=(driver cp cp+sync rsync)
declare -A tree_times big_times tree big
for tool in "${tools[@]}"; do
  time_copy "$tool" "$work/tree" >/dev/null
  time_copy "$tool" "$work/big.bin" >/dev/null
done
for _ in $(seq "$runs"); do
  for tool in "${tools[@]}"; do
    tree_times[$tool]+=" $(time_copy "$tool" "$work/tree")"
    big_times[$tool]+=" $(time_copy "$tool" "$work/big.bin")"
  done
done
for tool in "${tools[@]}"; do
  # shellcheck disable=SC2086
  tree[$tool]=$(median ${tree_times[$tool]})
  # shellcheck disable=SC2086
  big[$tool]=$(median ${big_times[$tool]})
done
rm -rf "$work/dest"

printf '%-14s %14s %14s\n' "median (s)" "10,000 files" "1 GiB file"
for tool in "${tools[@]}"; do
  printf '%-14s %14s %14s\n' "$tool" "${tree[$tool]}" "${big[$tool]}"
done
ratio() { echo "scale=3; $1 / $2" | bc; }
for tool in cp rsync; do
  printf '%-14s %14s %14s\n' "driver/$tool" "$(ratio "${tree[driver]}" "${tree[$tool]}")" \
    "$(ratio "${big[driver]}" "${big[$tool]}")"
done
echo "copy/cp-a $(ratio "${tree[driver]}" "${tree[cp+sync]}") $(ratio "${big[driver]}" "${big[cp+sync]}")"
