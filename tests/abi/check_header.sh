#!/usr/bin/env bash
# check_header.sh CC CXX INCLUDE_DIR HEADER: HEADER (relative to INCLUDE_DIR)
# compiles on its own, as a host includes it, as C99 and as C++17 without a
# single warning.
set -euo pipefail
cc=$1
cxx=$2
include_dir=$3
header=$4
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf '#include <%s>\n' "$header" >"$dir/alone.c"
cp "$dir/alone.c" "$dir/alone.cc"
flags=(-Wall -Wextra -Wpedantic -Werror -fsyntax-only -I "$include_dir")
"$cc" -std=c99 -Wstrict-prototypes "${flags[@]}" "$dir/alone.c"
"$cxx" -std=c++17 "${flags[@]}" "$dir/alone.cc"
echo "$header compiles alone as C99 and C++17"
