#!/usr/bin/env bash
# The main job: installs what is needed, builds, and runs the sample host on a
# small H.264 stream and a JPEG picture shipped in tests/data. The pictures it
# writes land in build/release/sample/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh
bash scripts/build.sh release
out=build/release/sample
mkdir -p "$out"
build/release/bin/qellumo2_decode --frame-mode \
  --raw "$out/baseline_320x240.yuy2" --image "$out/baseline_320x240_picture0.ppm" \
  tests/data/video/baseline_320x240_10f.h264
echo
build/release/bin/qellumo2_decode \
  --raw "$out/yuv420_641x481.yuy2" --image "$out/yuv420_641x481.ppm" \
  tests/data/jpeg/yuv420_641x481.jpg
