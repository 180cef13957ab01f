#!/usr/bin/env bash
# check_exports.sh LIBRARY NAME...: the library's dynamic symbol table defines
# exactly the given functions (and no other symbol of its own).
set -euo pipefail
lib=$1
shift
actual=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
expected=$(printf '%s\n' "$@" | sort)
if [ "$actual" != "$expected" ]; then
  echo "exports of $lib differ from the expected list:"
  diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi
echo "exports of $(basename "$lib") as expected: $*"
