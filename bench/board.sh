#!/usr/bin/env bash
# A whole board: FILES generated screens of SIZE bytes each in one directory, converted in place
#   - by one `mcidwex -i` call on all of them,
#   - by one `dos2unix -q` call on the same files, the timing peer named for it: it skips a
#     file it takes for binary, and the escape byte of every colour code makes it take each
#     screen for one, so it reads each file and writes a new one, but renames nothing,
#   - by one `dos2unix -q -f` call, which converts them all: the same kind of work as -i
#     (read, convert, write a new file, rename), file by file, though it keeps no backup,
#   - by a shell loop of one-file runs, `for f in *; do mcidwex "$f"; done > /dev/null`, in the
#     first round only (it is some fifty times slower than the others).
# Every run starts from a fresh copy of the files, in the page cache. Prints the median wall
# times of the rounds, files per second and the ratios side by side, and checks that `-i` and
# the loop leave the same converted files (-i leaves a binary file, one with a NUL byte, as it
# was; a one-file run converts it).
#   bench/board.sh    (FILES=10000 SIZE=4096 ROUNDS=3 PERCENT=1 BUILD_DIR=build-bench, or
#                      MCIDWEX=path/to/mcidwex to time a program built elsewhere)
set -euo pipefail
cd "$(dirname "$0")/.."
files="${FILES:-10000}"
size="${SIZE:-4096}"
rounds="${ROUNDS:-3}"
percent="${PERCENT:-1}"
build="$(realpath -m "${BUILD_DIR:-build-bench}")"

command -v dos2unix >/dev/null || { echo "needs dos2unix (apt-get install dos2unix)"; exit 1; }
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMCIDWEX_TESTS=OFF -DMCIDWEX_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j8 >/dev/null 2>&1 || { echo "the build failed: cmake --build $build"; exit 1; }
program="$(realpath "${MCIDWEX:-$build/mcidwex}")"
generate="$build/bench/mcidwex_generate"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
"$generate" $((files * size)) "$percent" board.ans
mkdir pristine
(cd pristine && split -b "$size" -d -a 6 --additional-suffix=.ans ../board.ans s)
rm board.ans

# Whether this build has the in-place option: it converts a file and keeps its original.
mkdir probe
printf 'a@gb' > probe/menu.ans
has_in_place=false
if (cd probe && "$program" -i -q -- menu.ans) >/dev/null 2>&1 &&
    [ "$(cat probe/menu.ans)" = 'a%ABb' ] && [ "$(cat probe/menu.ans.bak)" = 'a@gb' ]; then
    has_in_place=true
fi

declare -A command=(
    [mcidwex_in_place]="'$program' -i -q -- *"
    [dos2unix]="dos2unix -q -- *"
    [dos2unix_force]="dos2unix -q -f -- *"
    [one_file_loop]="for f in *; do '$program' \"\$f\"; done > /dev/null"
)
order=(mcidwex_in_place dos2unix dos2unix_force one_file_loop)
$has_in_place || order=(dos2unix dos2unix_force one_file_loop)
declare -A times

for ((round = 1; round <= rounds; round++)); do
    for name in "${order[@]}"; do
        [ "$name" != one_file_loop ] || [ "$round" = 1 ] || continue
        rm -rf run && cp -a pristine run
        start=$EPOCHREALTIME
        (cd run && bash -c "${command[$name]}") || { echo "$name failed"; exit 1; }
        end=$EPOCHREALTIME
        times[$name]+="$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }') "
        rm -rf "result.$name" && mv run "result.$name"
    done
done

changed_by() {
    local n=0 f
    for f in pristine/*.ans; do cmp -s "$f" "result.$1/${f#pristine/}" || n=$((n + 1)); done
    echo "$n"
}
median() { tr ' ' '\n' | grep . | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", a / b }'; }
declare -A median_of
for name in "${order[@]}"; do median_of[$name]="$(echo "${times[$name]}" | median)"; done

printf '%s, %s\n' "$(date -u +%Y-%m-%d)" "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(nproc) cores, $(uname -sr)"
printf '%s files of %s bytes in one directory, %s %% at signs by events, %s rounds, medians:\n' \
    "$files" "$size" "$percent" "$rounds"
printf '  %-20s %10s %10s\n' tool seconds "files/s"
for name in "${order[@]}"; do
    printf '  %-20s %10.3f %10.0f\n' "$name" "${median_of[$name]}" \
        "$(awk -v n="$files" -v t="${median_of[$name]}" 'BEGIN { print n / t }')"
done
if $has_in_place; then
    printf 'mcidwex -i takes %s x the time of dos2unix -q -f\n' \
        "$(awk -v a="${median_of[mcidwex_in_place]}" -v b="${median_of[dos2unix_force]}" 'BEGIN { printf "%.2f", a / b }')"
    printf 'mcidwex -i: %s x as fast as dos2unix -q, %s x as fast as dos2unix -q -f, %s x as fast as the one-file loop\n' \
        "$(ratio "${median_of[dos2unix]}" "${median_of[mcidwex_in_place]}")" \
        "$(ratio "${median_of[dos2unix_force]}" "${median_of[mcidwex_in_place]}")" \
        "$(ratio "${median_of[one_file_loop]}" "${median_of[mcidwex_in_place]}")"
    printf 'dos2unix -q converted %s of the %s files, dos2unix -q -f %s, mcidwex -i %s\n' \
        "$(changed_by dos2unix)" "$files" "$(changed_by dos2unix_force)" \
        "$(changed_by mcidwex_in_place)"
    # What each file should hold after -i: the loop's result where -i kept a backup, else the
    # file as it was.
    expected() {
        for f in pristine/*.ans; do
            f="${f#pristine/}"
            if [ -e "result.mcidwex_in_place/$f.bak" ]; then
                echo "result.one_file_loop/$f"
            else
                echo "pristine/$f"
            fi
        done
    }
    if cmp -s <(cat result.mcidwex_in_place/*.ans) <(expected | xargs cat); then
        echo "converted files: -i and the one-file loop agree"
    else
        echo "converted files: -i and the one-file loop DIFFER"
        exit 1
    fi
else
    printf 'mcidwex -i: not in this build, left out\n'
fi
