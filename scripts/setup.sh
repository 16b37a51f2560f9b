#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with.
# A no-op when everything is already installed. Run as root.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config ccache
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libeigen3-dev libsdl2-dev libyaml-cpp-dev libsndfile1-dev libebur128-dev
  nlohmann-json3-dev libcli11-dev libsoxr-dev libcairo2-dev
  clang clang-format libclang-rt-14-dev sox python3-numpy
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
