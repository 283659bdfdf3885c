#!/usr/bin/env bash
# A whole board, converted in place, two ways: FILES generated screens of SIZE bytes each in
# one directory, and the same number of screens as a tree (DIRS directories of FILES/DIRS
# screens each, 100 x 100 by default). Each is converted
#   - by one `mcidwex -i` call with a job per online CPU (the default; -r on the tree),
#   - by one `mcidwex -i -j 1` call, one file after the other,
#   - by `dos2unix -q -f` on the same files (one call on the board; find's batches on the tree),
#     the same kind of work as -i (read, convert, write a new file, rename), file by file,
#     though it keeps no backup,
#   - by a shell loop of one-file runs of the DOS command line, one process per file, in the
#     first round only (it is some fifty times slower than the others).
# Every run starts from a fresh copy of the files, in the page cache. Prints the CPU count,
# the median wall times of the rounds, files per second and the ratios side by side, and
# checks that -i with many jobs, -i with one and the loop leave the same converted files (-i
# leaves a binary file, one with a NUL byte, as it was; a one-file run converts it).
#   bench/board.sh    (FILES=10000 DIRS=100 SIZE=4096 ROUNDS=3 PERCENT=1 BUILD_DIR=build-bench,
#                      or MCIDWEX=path/to/mcidwex to time a program built elsewhere)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/statistics.sh
files="${FILES:-10000}"
size="${SIZE:-4096}"
rounds="${ROUNDS:-3}"
percent="${PERCENT:-1}"
build="$(realpath -m "${BUILD_DIR:-build-bench}")"

command -v dos2unix >/dev/null || { echo "needs dos2unix (apt-get install dos2unix)"; exit 1; }
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMCIDWEX_TESTS=OFF -DMCIDWEX_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j8 --target mcidwex mcidwex_generate >/dev/null 2>&1 ||
    { echo "the build failed: cmake --build $build"; exit 1; }
program="$(realpath "${MCIDWEX:-$build/mcidwex}")"
generate="$build/bench/mcidwex_generate"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
"$generate" $((files * size)) "$percent" board.ans
mkdir pristine
(cd pristine && split -b "$size" -d -a 6 --additional-suffix=.ans ../board.ans s)
rm board.ans

# The tree: the same screens, FILES/DIRS to a directory.
dirs="${DIRS:-100}"
mkdir tree
(cd pristine && ls) > list
split -l $(((files + dirs - 1) / dirs)) -d -a 3 list part.
for part in part.*; do
    mkdir "tree/d${part#part.}"
    (cd pristine && xargs cp -t "../tree/d${part#part.}") < "$part"
done
rm list part.*
mv pristine board

declare -A command=(
    [board_jobs]="'$program' -i -q -- *"
    [board_one_job]="'$program' -i -q -j 1 -- *"
    [board_dos2unix_force]="dos2unix -q -f -- *"
    [board_one_file_loop]="for f in *; do '$program' \"\$f\"; done > /dev/null"
    [tree_jobs]="'$program' -i -q -r -- ."
    [tree_one_job]="'$program' -i -q -j 1 -r -- ."
    [tree_dos2unix_force]="find . -type f -exec dos2unix -q -f -- {} +"
    [tree_one_file_loop]="for f in */*; do '$program' \"\$f\"; done > /dev/null"
)
order=(board_jobs board_one_job board_dos2unix_force board_one_file_loop
       tree_jobs tree_one_job tree_dos2unix_force tree_one_file_loop)
declare -A times

for ((round = 1; round <= rounds; round++)); do
    for name in "${order[@]}"; do
        [ "${name#*_}" != one_file_loop ] || [ "$round" = 1 ] || continue
        rm -rf run && cp -a "${name%%_*}" run
        start=$EPOCHREALTIME
        (cd run && bash -c "${command[$name]}") || { echo "$name failed"; exit 1; }
        end=$EPOCHREALTIME
        times[$name]+="$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }') "
        rm -rf "result.$name" && mv run "result.$name"
    done
done

declare -A median_of
for name in "${order[@]}"; do median_of[$name]="$(echo "${times[$name]}" | median)"; done

printf '%s, %s\n' "$(date -u +%Y-%m-%d)" "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(nproc) CPUs online, $(uname -sr)"
printf '%s files of %s bytes (%s %% at signs by events), %s rounds, medians:\n' \
    "$files" "$size" "$percent" "$rounds"
for kind in board tree; do
    [ $kind = board ] && echo "in one directory:" || echo "as a tree of $dirs directories:"
    printf '  %-20s %10s %10s\n' tool seconds "files/s"
    for name in "${order[@]}"; do
        [ "${name%%_*}" = $kind ] || continue
        printf '  %-20s %10.3f %10.0f\n' "${name#*_}" "${median_of[$name]}" \
            "$(awk -v n="$files" -v t="${median_of[$name]}" 'BEGIN { print n / t }')"
    done
    printf '  mcidwex -i (%s jobs): %s x as fast as -j 1, %s x as fast as dos2unix -q -f, %s x as fast as the one-file loop\n' \
        "$(nproc)" \
        "$(ratio "${median_of[${kind}_one_job]}" "${median_of[${kind}_jobs]}" 1)" \
        "$(ratio "${median_of[${kind}_dos2unix_force]}" "${median_of[${kind}_jobs]}" 1)" \
        "$(ratio "${median_of[${kind}_one_file_loop]}" "${median_of[${kind}_jobs]}" 1)"
    # What each screen should hold after -i: the loop's result where -i kept a backup, else
    # the screen as it was.
    (cd "$kind" && find . -name '*.ans' | sort) > names
    expected() {
        while read -r f; do
            if [ -e "result.${kind}_jobs/$f.bak" ]; then
                echo "result.${kind}_one_file_loop/$f"
            else
                echo "$kind/$f"
            fi
        done < names
    }
    for result in jobs one_job; do
        if ! cmp -s <(sed "s|^|result.${kind}_$result/|" names | xargs cat) <(expected | xargs cat); then
            echo "  converted files: -i ($result) and the one-file loop DIFFER"
            exit 1
        fi
    done
    echo "  converted files: -i with many jobs, with one, and the one-file loop agree"
done
