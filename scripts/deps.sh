#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs to build, test and benchmark.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev lld
  libgtest-dev libgmock-dev libbenchmark-dev
  libboost-dev libboost-thread-dev libboost-system-dev libboost-timer-dev libboost-chrono-dev
  nlohmann-json3-dev libpugixml-dev libzip-dev zlib1g-dev
  libibverbs-dev librdmacm-dev
  libopencv-core-dev
  libaravis-dev aravis-tools iproute2
  libopencv-imgproc-dev libqoi-dev libpng-dev
)

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
