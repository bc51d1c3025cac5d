#!/usr/bin/env bash
# A survey and a run over a million entries (empty files in folders of 1,000, all to be copied):
# the survey at a quarter and at the full size (memory per listed entry should stay flat), the
# survey and run by the load_test driver, then the program itself, unattended, under
# /usr/bin/time -v for its peak memory.
#
#   bench/load_test.sh [entries, default 1000000] [build folder, default build]
#                                                   (BENCH_DIR: where to work, default /tmp)
set -euo pipefail

entries=${1:-1000000}
build=$(realpath "${2:-build}")
driver=$build/bench/load_test
program=$build/app/pellow3
bench_dir=${BENCH_DIR:-/tmp}
[ -x "$driver" ] && [ -x "$program" ] || { echo "build first: no $driver or $program" >&2; exit 1; }

work=$(mktemp -d "$bench_dir/pellow-load-XXXXXX")
trap 'rm -rf "$work"' EXIT
quarter=$((entries / 4))

echo "making trees of $quarter and $entries entries in $work ..."
"$driver" make "$work/quarter" "$quarter"
"$driver" make "$work/full" "$entries"

echo "== survey, $quarter entries"
"$driver" survey "$work/quarter"
rm -rf "$work/quarter"
echo "== survey, $entries entries"
"$driver" survey "$work/full"
echo "== survey and run, $entries entries"
"$driver" run "$work/full"
rm -rf "$work/full"

echo "== the program, unattended, $entries entries"
"$driver" make "$work/prog" "$entries"
mkdir "$work/bin"
ln "$program" "$work/bin/pellow3" 2>/dev/null || cp "$program" "$work/bin/pellow3"
printf '[Load]\r\nPathA=%s/\r\nPathB=%s/\r\nOptions=4353\r\n' "$work/prog/A" "$work/prog/B" \
  >"$work/bin/Pellow.ini"
status=0
/usr/bin/time -v -o "$work/time.txt" env -i HOME="$work" LANG=C.UTF-8 "$work/bin/pellow3" Load ||
  status=$?
echo "exit code $status"
grep -E "Elapsed|Maximum resident" "$work/time.txt"
kib=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")
echo "program: $(echo "scale=1; $kib * 1024 / $entries" | bc) bytes of peak memory per entry"
