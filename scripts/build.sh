#!/usr/bin/env bash
# build.sh [PRESET...]: configures and builds the given CMake presets
# (default: release) into build/PRESET.
set -euo pipefail
cd "$(dirname "$0")/.."
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(release)
for preset in "${presets[@]}"; do
  cmake --preset "$preset" >/dev/null
  cmake --build "build/$preset"
done
