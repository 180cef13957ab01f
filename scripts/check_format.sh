#!/usr/bin/env bash
# check_format.sh: every tracked C and C++ source follows the project's
# .clang-format. Lists the files that do not and fails; fix them with
# clang-format -i FILE.
set -euo pipefail
cd "$(dirname "$0")/.."
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
else
  mapfile -t files < <(find bench fuzz include src tests tools -type f \
    \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) | sort)
fi
if ! report=$(clang-format --dry-run --Werror "${files[@]}" 2>&1); then
  bad=$(sed -nE 's/^(.*):[0-9]+:[0-9]+: error: code should be clang-formatted.*/  \1/p' \
    <<<"$report" | sort -u)
  echo "not formatted with .clang-format (clang-format -i FILE):"
  echo "${bad:-$report}"
  exit 1
fi
echo "${#files[@]} files formatted"
