#!/usr/bin/env bash
# Whole-process comparison on one generated BBS-like file, runs interleaved round by round:
#   cat (the floor; it copies inside the kernel), dd copying through user space with read and
#   write in 256 KiB blocks, cat under script (what the pseudo-terminal costs by itself),
#   mcidwex with standard output to a pseudo-terminal, mcidwex redirected to /dev/null (one
#   progress line per code), and a perl one-liner doing the same rewrite.
# Each output is removed before its run (overwriting a large file costs its truncation). Prints
# the median and fastest wall times side by side with their ratios to cat, checks that all
# outputs are the same, and reports mcidwex's peak resident memory from 1 MiB to the full size.
#   bench/compare.sh     (SIZE_MIB=256 ROUNDS=7 PERCENT=1 BUILD_DIR=build-bench to change them)
set -euo pipefail
cd "$(dirname "$0")/.."
size_mib="${SIZE_MIB:-256}"
rounds="${ROUNDS:-7}"
percent="${PERCENT:-1}"
build="$(realpath -m "${BUILD_DIR:-build-bench}")"

for tool in script perl /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "needs $tool (packages bsdutils, perl, time)"; exit 1; }
done
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMCIDWEX_TESTS=OFF -DMCIDWEX_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j8 >/dev/null
program="$build/mcidwex"
generate="$build/bench/mcidwex_generate"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
"$generate" $((size_mib * 1024 * 1024)) "$percent" in.ans

# The code table as a perl hash: old code's second byte => new code.
perl_table='g AB F AD ! AO h BD c BN d BP 7 CL 4 CM 2 CN l CR 1 CT a DA m DB j DD 8 DE P DK N DL J DS n EX Z F# Y FB 3 FK C FN & GN 5 HM k KD K LC M LF D LN G LO X M# W MB i ML o MR O ND 9 PA f PC E PN # PO R PS B RN ~ SC I SL e SN L TC S TD b TI T TK V TL Q UK A UN H ZP'
export perl_table
perl_cmd='perl -0777 -pe '\''BEGIN { my @t = split / /, $ENV{perl_table}; while (@t) { my ($k, $v) = splice @t, 0, 2; $h{$k} = "%$v" } } s/\@(.)/exists $h{$1} ? $h{$1} : "\@$1"/gse'\'' in.ans > out.perl'

declare -A command=(
    [cat]="cat in.ans > out.cat"
    [dd_read_write]="dd if=in.ans of=out.dd_read_write bs=256K status=none"
    [cat_under_script]="script -qfec 'cat in.ans > out.cat_under_script' /dev/null > /dev/null"
    [mcidwex_terminal]="script -qfec '$program in.ans out.terminal' /dev/null > /dev/null"
    [mcidwex_redirected]="$program in.ans out.redirected > /dev/null"
    [perl]="$perl_cmd"
)
order=(cat dd_read_write cat_under_script mcidwex_terminal mcidwex_redirected perl)
declare -A times

for ((round = 1; round <= rounds; round++)); do
    for name in "${order[@]}"; do
        rm -f "out.${name#mcidwex_}"
        start=$EPOCHREALTIME
        bash -c "${command[$name]}"
        end=$EPOCHREALTIME
        times[$name]+="$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }') "
    done
done

median() { tr ' ' '\n' | grep . | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
fastest() { tr ' ' '\n' | grep . | sort -g | head -1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
declare -A median_of
for name in "${order[@]}"; do median_of[$name]="$(echo "${times[$name]}" | median)"; done
floor="${median_of[cat]}"

printf '%s, %s\n' "$(date -u +%Y-%m-%d)" "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(nproc) cores, $(uname -sr)"
printf '%s MiB, %s %% at signs by events (%s at signs), %s rounds:\n' "$size_mib" "$percent" \
    "$(tr -cd '@' < in.ans | wc -c)" "$rounds"
printf '  %-20s %10s %10s %8s\n' tool "median s" "fastest s" "x cat"
for name in "${order[@]}"; do
    printf '  %-20s %10.3f %10.3f %8s\n' "$name" "${median_of[$name]}" \
        "$(echo "${times[$name]}" | fastest)" "$(ratio "${median_of[$name]}" "$floor")"
done
printf 'perl / mcidwex: %s x (terminal), %s x (redirected)\n' \
    "$(ratio "${median_of[perl]}" "${median_of[mcidwex_terminal]}")" \
    "$(ratio "${median_of[perl]}" "${median_of[mcidwex_redirected]}")"

cmp out.terminal out.redirected && cmp out.redirected out.perl && echo "outputs: identical"

rss() { rm -f out.rss; /usr/bin/time -f %M "$program" "$1" out.rss 2>&1 >/dev/null | tail -1; }
line='peak resident memory of mcidwex (KiB):'
for mib in 1 16 64; do
    [ "$mib" -lt "$size_mib" ] || continue
    "$generate" $((mib * 1024 * 1024)) "$percent" "in$mib.ans"
    line+=" $mib MiB $(rss "in$mib.ans"),"
done
echo "$line $size_mib MiB $(rss in.ans)"
