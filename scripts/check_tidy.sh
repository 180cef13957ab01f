#!/usr/bin/env bash
# check_tidy.sh BUILD_DIR: runs clang-tidy, with the project's .clang-tidy, on
# the translation units of every shared library that hold its exports and
# load-time code (listed by CMake in BUILD_DIR/export_units.txt). Every
# exported name of the version scripts counts as a function that must not
# throw (bugprone-exception-escape), and every finding fails the check.
# BUILD_DIR needs a compile_commands.json, best from a clang build.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
units=$build/export_units.txt
[ -f "$units" ] || { echo "no $units: configure $build first"; exit 1; }

mapfile -t sources < <(sed -n 's/^source //p' "$units")
mapfile -t maps < <(sed -n 's/^map //p' "$units")
# The names between "global:" and "local:" of each version script.
names=$(for map in "${maps[@]}"; do
  sed -n '/global:/,/local:/p' "$map" | sed -e 's/global://' -e 's/local:.*//'
done | tr -s ' ;\t\n' '\n' | sed '/^$/d' | sort -u | paste -sd, -)

config=$build/clang-tidy-exports.yaml
{
  cat .clang-tidy
  echo "CheckOptions:"
  echo "  - key: bugprone-exception-escape.FunctionsThatShouldNotThrow"
  echo "    value: '$names'"
} >"$config"

echo "clang-tidy on ${#sources[@]} files; must not throw: $names"
clang-tidy --quiet -p "$build" --config-file="$config" --warnings-as-errors='*' "${sources[@]}"
