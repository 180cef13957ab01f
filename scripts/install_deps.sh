#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and
# benchmark. Safe to run again: it does nothing when all are present.
set -euo pipefail

packages=(
  cmake ninja-build pkg-config g++ g++-multilib gcc-multilib
  libgtest-dev libgmock-dev libbenchmark-dev
  libavcodec-dev libavutil-dev libyuv-dev
  libturbojpeg0-dev libboost-filesystem-dev libboost-date-time-dev
  libmfx-dev libva-dev
  # Names of shared objects: zlib's CRC-32 and nettle's SHA-256.
  zlib1g-dev nettle-dev
  qemu-user
  # The clang build and the CI's formatting and clang-tidy checks.
  clang clang-tidy clang-format
  # Test media and benchmark streams are made with these.
  ffmpeg x264 libjpeg-turbo-progs
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
echo "installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
