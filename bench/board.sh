#!/usr/bin/env bash
# A whole board converted in place, in several shapes, on the machine's disk and on tmpfs.
# For each shape (DIRSxFILES: DIRS directories of FILES generated screens of SIZE bytes; one
# directory is 1xFILES) every run starts from a fresh copy of the tree, in the page cache and
# written out, and the runs are interleaved round by round:
#   jobs       mcidwex -i -r with a job per online CPU (the default)
#   one_job    mcidwex -i -r -j 1
#   xargs      find | xargs -0 -P$(nproc) -n100 mcidwex -i -j 1 (many processes of one job)
#   floor      bench/replace_loop.cpp, one thread: read, create, write, link the backup,
#              rename, nothing converted and no metadata kept (what no safe tool beats)
#   floor_jobs the same with a thread per online CPU
#   dos2unix   find -exec dos2unix -q -f {} + (read, convert, new file, rename; no backup)
# Prints the medians, the ratios the board targets name (jobs over one_job, jobs over xargs,
# one_job per file over the floor per file), checks that jobs, one_job and xargs leave the
# same files, and counts the system calls per converted file of one job (strace -f -c) beside
# the floor's and dos2unix's.
#   bench/board.sh  (SHAPES="100x30 10x300 1000x3 100x100 1x10000" SIZE=4096 ROUNDS=5
#                    PERCENT=1 FILESYSTEMS="ext4 tmpfs" BUILD_DIR=build-bench,
#                    MCIDWEX=path/to/mcidwex to time a program built elsewhere,
#                    BEFORE=path/to/an/older/mcidwex to time it in the same rounds;
#                    ext4 is a directory under /var/tmp, tmpfs one under /dev/shm)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/statistics.sh
shapes="${SHAPES:-100x30 10x300 1000x3 100x100 1x10000}"
size="${SIZE:-4096}"
rounds="${ROUNDS:-5}"
percent="${PERCENT:-1}"
filesystems="${FILESYSTEMS:-ext4 tmpfs}"
build="$(realpath -m "${BUILD_DIR:-build-bench}")"
jobs="$(nproc)"

for tool in dos2unix strace; do
    command -v "$tool" >/dev/null || { echo "needs $tool (apt-get install $tool)"; exit 1; }
done
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMCIDWEX_TESTS=OFF -DMCIDWEX_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j8 --target mcidwex mcidwex_generate mcidwex_replace_loop >/dev/null 2>&1 ||
    { echo "the build failed: cmake --build $build"; exit 1; }
program="$(realpath "${MCIDWEX:-$build/mcidwex}")"
generate="$build/bench/mcidwex_generate"
loop="$build/bench/mcidwex_replace_loop"

declare -A command=(
    [jobs]="'$program' -i -q -r -- ."
    [one_job]="'$program' -i -q -j 1 -r -- ."
    [xargs]="find . -type f -print0 | xargs -0 -P$jobs -n100 '$program' -i -q -j 1 --"
    [floor]="find . -type f -print0 | xargs -0 '$loop' 1"
    [floor_jobs]="find . -type f -print0 | xargs -0 '$loop' $jobs"
    [dos2unix]="find . -type f -exec dos2unix -q -f -- {} +"
)
order=(jobs one_job xargs floor floor_jobs dos2unix)
# With BEFORE=path/to/an/older/mcidwex its default and -j 1 runs are timed in the same rounds.
if [ -n "${BEFORE:-}" ]; then
    before="$(realpath "$BEFORE")"
    command[before_jobs]="'$before' -i -q -r -- ."
    command[before_one_job]="'$before' -i -q -j 1 -r -- ."
    order+=(before_jobs before_one_job)
fi

# A tree of DIRS directories of FILES screens each, in directory $1.
make_tree() {
    local at="$1" dirs="$2" files="$3"
    mkdir -p "$at/all"
    "$generate" $((dirs * files * size)) "$percent" "$at/board.ans"
    (cd "$at/all" && split -b "$size" -d -a 7 --additional-suffix=.ans ../board.ans s)
    rm "$at/board.ans"
    mkdir "$at/tree"
    (cd "$at/all" && ls) | split -l "$files" -d -a 5 - "$at/part."
    for part in "$at"/part.*; do
        local d="$at/tree/d${part##*.}"
        mkdir "$d"
        (cd "$at/all" && xargs mv -t "$d") < "$part"
    done
    rm -r "$at/all" "$at"/part.*
}

printf '%s, %s\n' "$(date -u +%Y-%m-%d)" "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $jobs CPUs online, $(uname -sr)"
printf 'screens of %s bytes (%s %% at signs), %s rounds, medians in seconds:\n' "$size" "$percent" "$rounds"
printf '%-6s %-8s %8s %8s %8s %8s %8s %8s | %7s %7s %9s' fs shape "${order[@]:0:6}" \
    "jobs/1" "xargs/j" "1/floor"
[ -n "${BEFORE:-}" ] && printf ' | %12s %14s' before_jobs before_one_job
echo
for fs in $filesystems; do
    case $fs in
        ext4) base=/var/tmp ;;
        tmpfs) base=/dev/shm ;;
        *) echo "unknown file system $fs (ext4 or tmpfs)"; exit 1 ;;
    esac
    work="$(mktemp -d "$base/mcidwex-board.XXXXXX")"
    trap 'rm -rf "$work"' EXIT
    for shape in $shapes; do
        dirs="${shape%x*}"
        files="${shape#*x}"
        rm -rf "$work"/*
        make_tree "$work" "$dirs" "$files"
        declare -A times=()
        for ((round = 1; round <= rounds; round++)); do
            # Every run of a round gets its copy before any is timed, after the last round's
            # copies are removed: on ext4 without a journal a new inode is not taken from
            # those freed in the last minute, and skipping them costs each create a look at
            # each; removed just before its run, a copy would make that cost depend on the
            # run before it (dos2unix leaves no backups: half as many inodes to skip).
            rm -rf "$work"/run.*
            for name in "${order[@]}"; do cp -a "$work/tree" "$work/run.$name"; done
            # On the disk the copies' writeback would otherwise run beside the timed runs.
            sync -f "$work"
            for name in "${order[@]}"; do
                start=$EPOCHREALTIME
                (cd "$work/run.$name" && bash -c "${command[$name]}") ||
                    { echo "$name failed"; exit 1; }
                end=$EPOCHREALTIME
                times[$name]+="$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }') "
                if [ "$round" = 1 ] && [[ $name = jobs || $name = one_job || $name = xargs ]]; then
                    rm -rf "$work/result.$name" && mv "$work/run.$name" "$work/result.$name"
                fi
            done
        done
        rm -rf "$work"/run.*
        for name in one_job xargs; do
            diff -r -q "$work/result.jobs" "$work/result.$name" >/dev/null ||
                { echo "$fs $shape: -i with many jobs and $name DIFFER"; exit 1; }
        done
        declare -A m=()
        for name in "${order[@]}"; do m[$name]="$(echo "${times[$name]}" | median)"; done
        printf '%-6s %-8s %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f | %7s %7s %9s' "$fs" "$shape" \
            "${m[jobs]}" "${m[one_job]}" "${m[xargs]}" "${m[floor]}" "${m[floor_jobs]}" "${m[dos2unix]}" \
            "$(ratio "${m[one_job]}" "${m[jobs]}" 1)" "$(ratio "${m[jobs]}" "${m[xargs]}")" \
            "$(ratio "${m[one_job]}" "${m[floor]}")"
        [ -n "${BEFORE:-}" ] && printf ' | %12.3f %14.3f' "${m[before_jobs]}" "${m[before_one_job]}"
        echo
    done
    rm -rf "$work"
    trap - EXIT
done
echo "jobs/1: -j 1's time over the default's; xargs/j: the default's over xargs's (at most 1.1 is"
echo "the target); 1/floor: one job's time per file over the plain loop's."

# System calls per converted file, one job, 100 x 30 on the disk.
work="$(mktemp -d /var/tmp/mcidwex-board.XXXXXX)"
trap 'rm -rf "$work"' EXIT
make_tree "$work" 100 30
count_calls() {
    rm -rf "$work/run" && cp -a "$work/tree" "$work/run"
    (cd "$work/run" && strace -f -c -o "$work/calls" bash -c "$1" >/dev/null)
    awk '/^[- ]+$/ {n++; next} n == 1 && NF >= 5 {calls += $4} END {print calls}' "$work/calls"
}
converted() { find "$work/run" -name '*.bak' | wc -l; }
calls="$(count_calls "exec '$program' -i -q -j 1 -r -- .")"
echo "system calls per converted file (strace -f -c, 100 x 30, all calls of the run over the files converted):"
printf '  mcidwex -i -j 1   %6.1f  (%s calls, %s files)\n' "$(ratio "$calls" "$(converted)" 3)" "$calls" "$(converted)"
if [ -n "${BEFORE:-}" ]; then
    calls="$(count_calls "exec '$before' -i -q -j 1 -r -- .")"
    printf '  before -i -j 1    %6.1f  (%s calls, %s files)\n' "$(ratio "$calls" "$(converted)" 3)" "$calls" "$(converted)"
fi
calls="$(count_calls "find . -type f -print0 | xargs -0 '$loop' 1")"
printf '  floor             %6.1f  (with find and xargs)\n' "$(ratio "$calls" 3000 3)"
calls="$(count_calls "find . -type f -exec dos2unix -q -f -- {} +")"
printf '  dos2unix -q -f    %6.1f  (with find)\n' "$(ratio "$calls" 3000 3)"
