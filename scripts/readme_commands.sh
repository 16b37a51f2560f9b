#!/usr/bin/env bash
# Runs the commands the README shows for the tools, as a reader copies them
# from the repository's top directory, and fails when one of them fails:
#   scripts/readme_commands.sh [BUILD_DIR]      (default: build)
# The commands are the README's indented lines that start with
# "build/tools/" and the "$ " lines of its example sessions. They run in a
# scratch directory whose build/ and songs/ lead to the real ones, so that
# what they write stays out of the checkout. (Building, playing on the sound
# device, `synthtool play` included, and rewriting the golden digests are
# left to the reader.)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
ln -s "$build" "$scratch/build"
ln -s "$here/songs" "$scratch/songs"

mapfile -t commands < <(sed -n -e 's/^    \$ //p' -e '/^    build\/tools\//s/^    //p' \
  "$here/README.md" | grep -v '^build/tools/synthtool play ')
if [ ${#commands[@]} -eq 0 ]; then
  echo "readme_commands: no commands found in README.md" >&2
  exit 1
fi

status=0
for c in "${commands[@]}"; do
  if ! (cd "$scratch" && bash -o pipefail -c "$c") >"$scratch/.out" 2>&1; then
    echo "readme_commands: failed: $c" >&2
    sed 's/^/  /' "$scratch/.out" >&2
    status=1
  fi
done
echo "readme_commands: ran ${#commands[@]} commands" >&2
exit "$status"
