#!/usr/bin/env bash
# Whole-process comparison on generated BBS-like files, runs interleaved round by round, for
# every size and share of at signs asked for:
#   floor               the page-cache write of the output itself: as many bytes written from
#                       one aligned 1 MiB buffer, nothing computed (what no program can beat)
#   cat                 a copy inside the kernel (copy_file_range)
#   dd_1M               a plain read/write copy through user space, 1 MiB blocks
#   c_to_file           mcidwex -c IN > OUT
#   terminal            mcidwex IN OUT on a bare pseudo-terminal (read and dropped)
#   under_script        mcidwex IN OUT under `script` (which also copies the screen out)
#   script_alone        `script` running `true`: script's own start, its shell and its wait
#                       for more output once the command has ended (10 ms in util-linux 2.38),
#                       which under_script holds too
#   redirected_null     mcidwex IN OUT > /dev/null (one transcript line per pair)
#   redirected_file     mcidwex IN OUT > FILE
#   perl                a perl one-liner doing the same rewrite
# Each output (and transcript) is removed before its run (overwriting a large file costs its
# truncation) and right after it, once the first round's is checked against the expected
# bytes: left behind, a round's gigabytes of dirty pages made the runs after them wait for the
# kernel's writeback limits (a redirected run at 10 % went from 250 to 990 ms). Prints
# the median and fastest wall times and the ratio of medians to cat, and gives mcidwex's peak
# resident memory per mode.
# With BEFORE=path/to/an/older/mcidwex, each mcidwex run is timed with that program too, in
# the same rounds (rows before_c_to_file, ...), for a before-and-after table from one run.
# RUNS picks some of the runs (cat is always timed: the ratios are to it).
#   bench/compare.sh   (SIZES="4K 1M 256M" PERCENTS="0 1 10" ROUNDS=7 BUILD_DIR=build-bench,
#                       MCIDWEX=path/to/mcidwex to time a program built elsewhere, BEFORE=...,
#                       RUNS="floor c_to_file redirected_null ...")
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/statistics.sh
sizes="${SIZES:-4K 1M 256M}"
percents="${PERCENTS:-0 1 10}"
rounds="${ROUNDS:-7}"
build="$(realpath -m "${BUILD_DIR:-build-bench}")"

for tool in script perl /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "needs $tool (packages bsdutils, perl, time)"; exit 1; }
done
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMCIDWEX_TESTS=OFF -DMCIDWEX_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j 4 >/dev/null 2>&1 || { echo "the build failed: cmake --build $build"; exit 1; }
program="$(realpath "${MCIDWEX:-$build/mcidwex}")"
generate="$build/bench/mcidwex_generate"
floor_write="$build/bench/mcidwex_page_cache_write"
on_terminal="$build/bench/mcidwex_run_on_terminal"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

# The code table as a perl hash: old code's second byte => new code.
perl_table='g AB F AD ! AO h BD c BN d BP 7 CL 4 CM 2 CN l CR 1 CT a DA m DB j DD 8 DE P DK N DL J DS n EX Z F# Y FB 3 FK C FN & GN 5 HM k KD K LC M LF D LN G LO X M# W MB i ML o MR O ND 9 PA f PC E PN # PO R PS B RN ~ SC I SL e SN L TC S TD b TI T TK V TL Q UK A UN H ZP'
export perl_table

declare -A command=(
    [cat]="cat in.ans > out.cat"
    [dd_1M]="dd if=in.ans of=out.dd_1M bs=1M status=none"
    [c_to_file]="'$program' -c in.ans > out.c_to_file"
    [terminal]="'$on_terminal' '$program' in.ans out.terminal"
    [under_script]="script -qfec \"'$program' in.ans out.under_script\" /dev/null > /dev/null"
    [script_alone]="script -qfec true /dev/null > /dev/null"
    [redirected_null]="'$program' in.ans out.redirected_null > /dev/null"
    [redirected_file]="'$program' in.ans out.redirected_file > transcript.redirected_file"
    [perl]="perl -0777 -pe 'BEGIN { my @t = split / /, \$ENV{perl_table}; while (@t) { my (\$k, \$v) = splice @t, 0, 2; \$h{\$k} = \"%\$v\" } } s/\\@(.)/exists \$h{\$1} ? \$h{\$1} : \"\\@\$1\"/gse' in.ans > out.perl"
)
order=(floor cat dd_1M c_to_file terminal under_script script_alone redirected_null redirected_file perl)
converted=(c_to_file terminal under_script redirected_null redirected_file)
if [ -n "${RUNS:-}" ]; then
    picked=(cat)
    for name in "${order[@]}"; do
        [[ " $RUNS " == *" $name "* && $name != cat ]] && picked+=("$name")
    done
    order=("${picked[@]}")
    picked=()
    for name in "${converted[@]}"; do [[ " $RUNS " == *" $name "* ]] && picked+=("$name"); done
    converted=("${picked[@]}")
fi
if [ -n "${BEFORE:-}" ]; then
    before="$(realpath "$BEFORE")"
    for name in "${converted[@]}"; do
        command[before_$name]="${command[$name]//"'$program'"/"'$before'"}"
        command[before_$name]="${command[before_$name]//.$name/.before_$name}"
        order+=("before_$name")
    done
    converted+=("${converted[@]/#/before_}")
fi

bytes_of() { numfmt --from=iec "$1"; }
peak_kib() {
    rm -f "out.$1" "transcript.$1"
    /usr/bin/time -o peak -f %M bash -c "${command[$1]}" && cat peak
    rm -f "out.$1" "transcript.$1"
}

printf '%s, %s, %s cores, %s\n' "$(date -u '+%Y-%m-%d %H:%M UTC')" \
    "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')" "$(nproc)" "$(uname -sr)"
for size in $sizes; do
    for percent in $percents; do
        "$generate" "$(bytes_of "$size")" "$percent" in.ans
        "$program" -c in.ans > expected
        command[floor]="'$floor_write' $(stat -c %s expected) out.floor"
        declare -A times=()
        for ((round = 1; round <= rounds; round++)); do
            for name in "${order[@]}"; do
                rm -f "out.$name" "transcript.$name"
                start=$EPOCHREALTIME
                bash -c "${command[$name]}"
                end=$EPOCHREALTIME
                times[$name]+="$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }') "
                if ((round == 1)) && [[ " ${converted[*]} " == *" $name "* || $name == perl ]]; then
                    cmp -s "out.$name" expected || { echo "  outputs differ: $name"; exit 1; }
                fi
                rm -f "out.$name" "transcript.$name"
            done
        done
        declare -A median_of=()
        for name in "${order[@]}"; do median_of[$name]="$(echo "${times[$name]}" | median)"; done
        printf '\n%s, %s %% at signs by events (%s at signs), %s rounds:\n' "$size" "$percent" \
            "$(tr -cd '@' < in.ans | wc -c)" "$rounds"
        printf '  %-24s %10s %10s %7s\n' run "median ms" "fastest ms" "x cat"
        for name in "${order[@]}"; do
            printf '  %-24s %10.2f %10.2f %7s\n' "$name" "$(awk -v t="${median_of[$name]}" 'BEGIN { print t * 1000 }')" \
                "$(awk -v t="$(echo "${times[$name]}" | fastest)" 'BEGIN { print t * 1000 }')" \
                "$(ratio "${median_of[$name]}" "${median_of[cat]}")"
        done
        if [ -n "${median_of[under_script]:-}" ] && [ -n "${median_of[script_alone]:-}" ]; then
            printf '  under_script less script_alone: %s x cat\n' "$(awk -v a="${median_of[under_script]}" \
                -v b="${median_of[script_alone]}" -v c="${median_of[cat]}" 'BEGIN { printf "%.2f", (a - b) / c }')"
        fi
        if [ -n "${median_of[perl]:-}" ] && [ -n "${median_of[redirected_null]:-}" ]; then
            printf '  perl / mcidwex redirected to /dev/null: %s x\n' \
                "$(ratio "${median_of[perl]}" "${median_of[redirected_null]}")"
        fi
        line='  peak resident memory (KiB):'
        for name in "${converted[@]}"; do line+=" $name $(peak_kib "$name"),"; done
        echo "${line%,}"
    done
done
