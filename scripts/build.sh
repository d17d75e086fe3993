#!/usr/bin/env bash
# Installs the dependencies, builds the libraries in release mode and installs
# them (default prefix /usr/local; set PREFIX to change it).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
prefix="${PREFIX:-/usr/local}"
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DQUARN_BUILD_TESTS=OFF -DQUARN_BUILD_BENCH=ON -DCMAKE_INSTALL_PREFIX="$prefix"
cmake --build build-release
sudo=""
if [ "$(id -u)" -ne 0 ] && [ ! -w "$prefix" ]; then
  sudo="sudo"
fi
$sudo cmake --install build-release
if command -v ldconfig >/dev/null && [ -z "${PREFIX:-}" ]; then
  $sudo ldconfig
fi
echo "Installed libquarn, libquarntl, their platform libraries, headers, CMake package and pkg-config file under $prefix"
