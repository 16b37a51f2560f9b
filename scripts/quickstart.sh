#!/usr/bin/env bash
# One-command set-up for a fresh Debian machine (as root):
#   scripts/quickstart.sh render   installs what is missing, builds, and runs
#                                  synthrender in the current directory
#   scripts/quickstart.sh test     installs what is missing, builds, and runs
#                                  every test (ctest)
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
cmake --build "$build" --parallel

if [ "$mode" = render ]; then
  "$build/apps/synthrender"
else
  ctest --test-dir "$build" --output-on-failure --parallel 2
fi
