#!/usr/bin/env bash
# build.sh [-DNAME=VALUE...] [PRESET...]: configures the given CMake presets
# (default: release), with any -D settings given, and builds them into
# build/PRESET. CMAKE_BUILD_PARALLEL_LEVEL caps the build jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
settings=()
presets=()
for arg in "$@"; do
  case "$arg" in
    -D*) settings+=("$arg") ;;
    *) presets+=("$arg") ;;
  esac
done
[ ${#presets[@]} -gt 0 ] || presets=(release)
for preset in "${presets[@]}"; do
  cmake --preset "$preset" "${settings[@]}" >/dev/null
  cmake --build "build/$preset"
done
