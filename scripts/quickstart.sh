#!/usr/bin/env bash
# One-command set-up for a fresh Debian machine (as root):
#   scripts/quickstart.sh render   installs what is missing, builds, and runs
#                                  synthrender in the current directory
#   scripts/quickstart.sh test     installs what is missing, builds, and runs
#                                  every test (ctest); then the unit tests
#                                  again under AddressSanitizer with
#                                  UndefinedBehaviorSanitizer and under
#                                  ThreadSanitizer, and a short run of every
#                                  fuzz target (SYNTH_FUZZ_SECONDS, default 60)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${SYNTH_BUILD_DIR:-$here/build}"
mode="${1:-}"

case "$mode" in
  render|test) ;;
  *) echo "usage: scripts/quickstart.sh render|test" >&2; exit 2 ;;
esac

"$here/scripts/setup.sh"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --parallel 2

if [ "$mode" = render ]; then
  "$build/apps/synthrender"
  exit 0
fi

# Every stage runs even when an earlier one fails; the status tells.
status=0
ctest --test-dir "$build" --output-on-failure --parallel 2 || status=1

# Tests that render the whole embedded song (70,560 blocks) take too long
# under the sanitizers; the release run above covers them.
whole_song='^Synthrender\.|^Golden\.embedded$|^SynthtoolRender\.EmbeddedSongIsByteIdenticalToSynthrender$|^Readme\.Commands$'
# The player's process tests play to the device in real time; sanitized
# rendering keeps up with it only without another test beside it.
real_time='^PlayerProcess\.|^SynthtoolPlay\.'

# ThreadSanitizer defers signals to its own safe points and can lose the
# interrupt a handler raises again to end the process; the other runs test
# the interrupts.
tsan_signals='^SynthtoolRender\.InterruptLeavesNoFiles$|^OutputSignals\.InterruptsLeaveTheOlderOutputAndNoFiles$'

sanitized() {  # sanitized DIR OPTION [EXCLUDED]
  echo "quickstart: unit tests with $2" >&2
  cmake -S "$here" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -D"$2"=ON \
    -DSYNTH_BENCHMARKS=OFF >/dev/null
  cmake --build "$1" --parallel 2
  ctest --test-dir "$1" --output-on-failure --parallel 2 -E "$whole_song|$real_time${3:+|$3}" \
    || status=1
  ctest --test-dir "$1" --output-on-failure -R "$real_time" || status=1
}
sanitized "$build-asan" SYNTH_ASAN
sanitized "$build-tsan" SYNTH_TSAN "$tsan_signals"

echo "quickstart: fuzz targets, ${SYNTH_FUZZ_SECONDS:-60} s each" >&2
CXX=clang++ cmake -S "$here" -B "$build-fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSYNTH_FUZZ=ON -DSYNTH_BENCHMARKS=OFF -DSYNTH_FUZZ_SECONDS="${SYNTH_FUZZ_SECONDS:-60}" >/dev/null
cmake --build "$build-fuzz" --parallel 2 --target fuzz_stream fuzz_songsource fuzz_roundtrip
ctest --test-dir "$build-fuzz" --output-on-failure --parallel 2 -L fuzz --no-tests=error || status=1
exit "$status"
