#!/usr/bin/env bash
# Real-time factor of synthtool render with one thread and with one thread
# per core, for the embedded song (the whole 240 s) and for
# bench/songs/many_voices.yaml (64 voices at once):
#
#   bench/render_speed.sh [BUILD_DIR] [RUNS]
#
# Each setting renders RUNS times (default 5), the settings taking turns;
# the median of the real-time factors synthtool reports is printed.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build}"
runs="${2:-5}"
tool="$build/tools/synthtool"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

settings=("embedded 1" "embedded 0" "many 1" "many 0")
for ((r = 0; r < runs; r++)); do
  for s in "${settings[@]}"; do
    read -r song threads <<<"$s"
    if [ "$song" = embedded ]; then
      args=(--embedded --blocks 70560)
    else
      args=("$here/bench/songs/many_voices.yaml")
    fi
    "$tool" render "${args[@]}" --threads "$threads" -o "$work/out.wav" 2>/dev/null |
      sed -n 's/.*, \([0-9.]*\)x real time$/\1/p' >>"$work/$song-$threads"
  done
done

cores="$(nproc)"
printf '%-28s %10s %10s\n' "song" "1 thread" "$cores threads"
for song in embedded many; do
  one="$(median <"$work/$song-1")"
  all="$(median <"$work/$song-0")"
  name="$([ "$song" = embedded ] && echo "embedded (240 s)" || echo "many_voices.yaml (29 s)")"
  printf '%-28s %9sx %9sx\n' "$name" "$one" "$all"
done
echo "(median of $runs runs each, real-time factor: seconds of audio per second of rendering)"
