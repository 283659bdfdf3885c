#!/usr/bin/env bash
# Looking over a board without changing it, and what a walk holds in memory.
#   - `mcidwex --check -r` against `rg -c -j N @` (ripgrep counting the lines with an at sign,
#     with as many threads) over a wide tree: DIRS directories of FILES screens of SIZE bytes;
#     runs interleaved, in the page cache, medians of ROUNDS;
#   - the peak resident memory (/usr/bin/time, package time) of `--check -r` and `-i -r` at
#     -j 1 and -j 16, over the wide tree and over a deep one: DEPTH levels of 255-byte names,
#     one directory and one small screen a level (what any user can make in an upload
#     directory), beside find's and rg's.
#   bench/walk.sh  (DIRS=200 FILES=500 SIZE=4096 DEPTH=4000 ROUNDS=5 BUILD_DIR=build-bench,
#                   MCIDWEX=path/to/mcidwex, BEFORE=path/to/an/older/mcidwex to time its
#                   --check -r in the same rounds; on the disk, under /var/tmp)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/statistics.sh
dirs="${DIRS:-200}"
files="${FILES:-500}"
size="${SIZE:-4096}"
depth="${DEPTH:-4000}"
rounds="${ROUNDS:-5}"
build="$(realpath -m "${BUILD_DIR:-build-bench}")"
jobs="$(nproc)"

for tool in rg /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "needs $tool (packages ripgrep, time)"; exit 1; }
done
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMCIDWEX_TESTS=OFF -DMCIDWEX_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j8 --target mcidwex mcidwex_generate mcidwex_deep_tree >/dev/null 2>&1 ||
    { echo "the build failed: cmake --build $build"; exit 1; }
program="$(realpath "${MCIDWEX:-$build/mcidwex}")"
generate="$build/bench/mcidwex_generate"
deep_tree="$build/bench/mcidwex_deep_tree"

work="$(mktemp -d /var/tmp/mcidwex-walk.XXXXXX)"
trap 'rm -rf "$work"' EXIT
cd "$work"
"$generate" $((dirs * files * size)) 1 board.ans
mkdir all wide
(cd all && split -b "$size" -d -a 7 --additional-suffix=.ans ../board.ans s)
rm board.ans
(cd all && ls) | split -l "$files" -d -a 5 - part.
for part in part.*; do
    mkdir "wide/d${part#part.}"
    (cd all && xargs mv -t "../wide/d${part#part.}") < "$part"
done
rm -r all part.*

# The deep tree: each level made relative to the one above (bench/deep_tree.cpp), as no path
# that long can be named (cp -a cannot copy it either, so it is made again for each run that
# changes it).
make_deep() { "$deep_tree" "$1" "$depth"; }
make_deep deep

declare -A command=(
    [check]="'$program' --check -r -- wide > /dev/null 2>&1"
    [rg]="rg -c -j $jobs @ wide > /dev/null"
)
order=(check rg)
if [ -n "${BEFORE:-}" ]; then
    command[before]="'$(realpath "$BEFORE")' --check -r -- wide > /dev/null 2>&1"
    order+=(before)
fi
declare -A times=()
for ((round = 1; round <= rounds; round++)); do
    for name in "${order[@]}"; do
        start=$EPOCHREALTIME
        bash -c "${command[$name]}" || [ $? = 1 ] || { echo "$name failed"; exit 1; }
        end=$EPOCHREALTIME
        times[$name]+="$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }') "
    done
done
printf '%s, %s\n' "$(date -u +%Y-%m-%d)" "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $jobs CPUs online, $(uname -sr)"
printf '%s files (%s x %s of %s bytes), %s rounds, medians:\n' $((dirs * files)) "$dirs" "$files" "$size" "$rounds"
check="$(echo "${times[check]}" | median)"
rg_time="$(echo "${times[rg]}" | median)"
printf '  mcidwex --check -r   %8.3f s\n  rg -c -j %-3s @       %8.3f s\n  --check over rg: %s\n' \
    "$check" "$jobs" "$rg_time" "$(ratio "$check" "$rg_time")"
if [ -n "${BEFORE:-}" ]; then
    before_time="$(echo "${times[before]}" | median)"
    printf '  before --check -r    %8.3f s  (over rg: %s)\n' "$before_time" "$(ratio "$before_time" "$rg_time")"
fi

peak() { /usr/bin/time -f %M bash -c "exec $1 > /dev/null 2>&1" 2>&1 >/dev/null | tail -1; }
echo "peak resident memory, MiB:"
printf '  %-24s %10s %10s\n' run wide "deep ($depth)"
for run in "--check -r -j 1" "--check -r -j 16" "-i -q -r -j 1" "-i -q -r -j 16"; do
    line=()
    for tree in wide deep; do
        rm -rf run
        if [ $tree = wide ]; then cp -a wide run; else make_deep run; fi
        line+=("$(awk -v k="$(peak "'$program' $run -- run")" 'BEGIN { printf "%.1f", k / 1024 }')")
    done
    printf '  mcidwex %-16s %10s %10s\n' "$run" "${line[@]}"
done
rm -rf run
for peer in "find" "rg -c -j $jobs @"; do
    line=()
    for tree in wide deep; do
        line+=("$(awk -v k="$(peak "$peer $tree")" 'BEGIN { printf "%.1f", k / 1024 }')")
    done
    printf '  %-24s %10s %10s\n' "$peer" "${line[@]}"
done
