#!/usr/bin/env bash
# Whole-process comparison on one generated BBS-like file, runs interleaved round by round:
#   cat (the floor; it copies inside the kernel), dd copying through user space with read and
#   write in 256 KiB blocks as mcidwex does, cat under script (what the pseudo-terminal costs
#   by itself), mcidwex with standard output to a pseudo-terminal, mcidwex redirected
#   to /dev/null (one progress line per code), and a perl one-liner doing the same rewrite.
# Prints the median wall times and their ratios to cat, checks that all outputs are the same,
# and reports the peak resident memory of mcidwex for a 1 MiB and the large input.
#   bench/compare.sh            (SIZE_MIB=256 ROUNDS=7 PERCENT=1 to change the defaults)
set -euo pipefail
cd "$(dirname "$0")/.."
size_mib="${SIZE_MIB:-256}"
rounds="${ROUNDS:-7}"
percent="${PERCENT:-1}"

for tool in script perl /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "needs $tool (packages bsdutils, perl, time)"; exit 1; }
done
cmake --preset default >/dev/null && cmake --build --preset default >/dev/null
cmake --preset bench >/dev/null && cmake --build --preset bench >/dev/null
program="$PWD/build/mcidwex"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
"$OLDPWD/build-bench/bench/mcidwex_generate" $((size_mib * 1024 * 1024)) "$percent" in.ans
"$OLDPWD/build-bench/bench/mcidwex_generate" $((1024 * 1024)) "$percent" small.ans

# The code table as a perl hash: old code's second byte => new code.
perl_table='g AB F AD ! AO h BD c BN d BP 7 CL 4 CM 2 CN l CR 1 CT a DA m DB j DD 8 DE P DK N DL J DS n EX Z F# Y FB 3 FK C FN & GN 5 HM k KD K LC M LF D LN G LO X M# W MB i ML o MR O ND 9 PA f PC E PN # PO R PS B RN ~ SC I SL e SN L TC S TD b TI T TK V TL Q UK A UN H ZP'
export perl_table
perl_cmd='perl -0777 -pe '\''BEGIN { my @t = split / /, $ENV{perl_table}; while (@t) { my ($k, $v) = splice @t, 0, 2; $h{$k} = "%$v" } } s/\@(.)/exists $h{$1} ? $h{$1} : "\@$1"/gse'\'' in.ans > out.perl'

declare -A command=(
    [cat]="cat in.ans > out.cat"
    [cat_under_script]="script -qfec 'cat in.ans > out.cat_under_script' /dev/null > /dev/null"
    [dd_read_write]="dd if=in.ans of=out.dd_read_write bs=256K status=none"
    [mcidwex_terminal]="script -qfec '$program in.ans out.terminal' /dev/null > /dev/null"
    [mcidwex_redirected]="$program in.ans out.redirected > /dev/null"
    [perl]="$perl_cmd"
)
order=(cat cat_under_script dd_read_write mcidwex_terminal mcidwex_redirected perl)
declare -A times
declare -A median_of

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
floor="$(echo "${times[cat]}" | median)"
printf '%s MiB, %s %% of events at signs (%s at signs), %s rounds, medians:\n' "$size_mib" \
    "$percent" "$(tr -cd '@' < in.ans | wc -c)" "$rounds"
printf '  %-20s %8s %8s\n' tool seconds "x cat"
for name in "${order[@]}"; do
    m="$(echo "${times[$name]}" | median)"
    printf '  %-20s %8.3f %8.2f\n' "$name" "$m" "$(awk -v a="$m" -v b="$floor" 'BEGIN { print a / b }')"
    median_of[$name]="$m"
done
printf 'perl / mcidwex: %.1f x (terminal), %.1f x (redirected)\n' \
    "$(awk -v a="${median_of[perl]}" -v b="${median_of[mcidwex_terminal]}" 'BEGIN { print a / b }')" \
    "$(awk -v a="${median_of[perl]}" -v b="${median_of[mcidwex_redirected]}" 'BEGIN { print a / b }')"

cmp out.terminal out.redirected && cmp out.redirected out.perl && echo "outputs: identical"

rss() { /usr/bin/time -f %M "$program" "$1" out.rss 2>&1 >/dev/null | tail -1; }
printf 'peak resident memory: 1 MiB input %s KiB, %s MiB input %s KiB\n' \
    "$(rss small.ans)" "$size_mib" "$(rss in.ans)"
