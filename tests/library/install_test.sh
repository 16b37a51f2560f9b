#!/bin/sh
# Installs the library into a temporary prefix inside the build tree, builds
# examples/render_wav.c against it twice (pkg-config, find_package), runs
# both and compares their WAV files with synthtool render's.
#
#   install_test.sh BUILD_DIR SOURCE_DIR SYNTHTOOL CC
set -eu
build=$1
src=$2
synthtool=$3
cc=$4

work=$(mktemp -d "$build/library-install-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >"$work/install.log"
libdir=$(dirname "$(find "$prefix" -name synth.pc)")/..
test -f "$prefix/include/synth/synth.h"
test -f "$prefix/include/synth/synth.hpp"
test -f "$libdir/libsynth.a"
soname=$(objdump -p "$libdir/libsynth.so" | awk '/SONAME/ {print $2}')
version=$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --modversion synth)
if [ "$soname" != "libsynth.so.$version" ]; then
  echo "SONAME $soname does not carry the version $version" >&2
  exit 1
fi
# Only the interface is exported.
exported=$(nm -D --defined-only "$libdir/libsynth.so" | awk '$2 ~ /^[TDBRVW]$/ {print $3}' |
  grep -v '^synth_' || true)
if [ -n "$exported" ]; then
  echo "libsynth.so exports more than synth_*:" >&2
  echo "$exported" | head -20 >&2
  exit 1
fi
# The static archive defines no other global symbols either (weak copies of
# the C++ library's templates aside).
exported=$(nm --defined-only "$libdir/libsynth.a" | awk '$2 ~ /^[TDBR]$/ {print $3}' |
  grep -v '^synth_' || true)
if [ -n "$exported" ]; then
  echo "libsynth.a defines more than synth_*:" >&2
  echo "$exported" | head -20 >&2
  exit 1
fi

# pkg-config; and the static archive on its own with the C++ runtime.
export PKG_CONFIG_PATH="$libdir/pkgconfig"
# shellcheck disable=SC2046
"$cc" -std=c99 -Wall -Wextra -Werror -o "$work/render_pc" "$src/examples/render_wav.c" \
  $(pkg-config --cflags --libs synth)
# shellcheck disable=SC2046
"$cc" -std=c99 -Wall -Wextra -Werror -o "$work/render_static" "$src/examples/render_wav.c" \
  $(pkg-config --cflags synth) "$libdir/libsynth.a" -lstdc++ -lm -pthread

# find_package.
cmake -S "$src/examples" -B "$work/cmake-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_PREFIX_PATH="$prefix" >"$work/cmake.log"
cmake --build "$work/cmake-build" --target render_wav >>"$work/cmake.log"

"$synthtool" compile "$src/songs/example.yaml" -o "$work/example.bin" >/dev/null
"$synthtool" render "$work/example.bin" -o "$work/synthtool.wav" >/dev/null 2>&1
LD_LIBRARY_PATH="$libdir" "$work/render_pc" "$work/example.bin" "$work/pc.wav"
"$work/render_static" "$work/example.bin" "$work/static.wav"
"$work/cmake-build/render_wav" "$work/example.bin" "$work/cmake.wav"
for made in pc static cmake; do
  if ! cmp "$work/$made.wav" "$work/synthtool.wav"; then
    echo "render_wav built with $made differs from synthtool render" >&2
    exit 1
  fi
done
echo "installed library: render_wav (pkg-config, static, find_package) matches synthtool render"
