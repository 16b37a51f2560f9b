#!/usr/bin/env bash
# Side-by-side speed of this build against another build of the project:
#
#   bench/compare_with.sh OLD_BUILD [NEW_BUILD] [RUNS]
#
# 1. synthrender of both builds, alternating, each run in a fresh temporary
#    directory: the median wall time of RUNS runs (default 5) each.
# 2. On one core (taskset -c 0): OLD_BUILD's synthrender against this build's
#    `synthtool render --embedded --blocks 70560 --threads 1`, alternating.
# Prints the medians and the ratios old / new (above 1: this build is faster).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
old="${1:?usage: bench/compare_with.sh OLD_BUILD [NEW_BUILD] [RUNS]}"
new="${2:-$here/build}"
runs="${3:-5}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

# timed NAME COMMAND...: runs the command in a fresh directory, appends its
# wall time in seconds to $work/NAME.
timed() {
  local name="$1"
  shift
  local dir
  dir="$(mktemp -d "$work/run.XXXXXX")"
  local start end
  start="$(date +%s.%N)"
  (cd "$dir" && "$@" >/dev/null 2>&1)
  end="$(date +%s.%N)"
  awk -v a="$start" -v b="$end" 'BEGIN {print b - a}' >>"$work/$name"
  rm -rf "$dir"
}

for ((r = 0; r < runs; r++)); do
  timed old-both "$old/apps/synthrender"
  timed new-both "$new/apps/synthrender"
done
for ((r = 0; r < runs; r++)); do
  timed old-one taskset -c 0 "$old/apps/synthrender"
  timed new-one taskset -c 0 "$new/tools/synthtool" render --embedded --blocks 70560 --threads 1 -o out.wav
done

report() {  # report LABEL OLD NEW
  local o n
  o="$(median <"$work/$2")"
  n="$(median <"$work/$3")"
  printf '%-58s %8.2f s %8.2f s %6.2fx\n' "$1" "$o" "$n" "$(awk -v a="$o" -v b="$n" 'BEGIN {print a / b}')"
}
printf '%-58s %10s %10s %7s\n' "" "old" "new" "ratio"
report "synthrender, all cores" old-both new-both
report "one core: synthrender / synthtool render --threads 1" old-one new-one
echo "(median wall time of $runs alternating runs each; load average now: $(cut -d' ' -f1-3 /proc/loadavg))"
