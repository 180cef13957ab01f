#!/usr/bin/env bash
# check_install.sh BUILD_DIR SOURCE_DIR CC EMULATOR|- [CFLAG...]: installs the
# build into BUILD_DIR/install-test/prefix and checks what a host project
# gets there: the libraries with the run path $ORIGIN alone, the headers, the
# pkg-config files and the CMake package; then C hosts built against the
# prefix alone (through pkg-config, and through find_package) load the
# installed libraries and, where the decoders are installed, decode the
# bundled H.264 stream. EMULATOR runs the hosts of a 32-bit build.
set -euo pipefail
build=$(cd "$1" && pwd)
source=$2
cc=$3
emulator=$4
shift 4
cflags=("$@")
run=()
[ "$emulator" = - ] || run=("$emulator")
work=$build/install-test
prefix=$work/prefix
hosts=$source/tests/install/host
stream=$source/tests/data/video/baseline_320x240_10f.h264

fail() {
  echo "FAIL: $*"
  exit 1
}

rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$prefix" >"$work/install.log"

pc=$(find "$prefix" -name kestro.pc)
[ -n "$pc" ] || fail "no kestro.pc under $prefix"
export PKG_CONFIG_PATH
PKG_CONFIG_PATH=$(dirname "$pc")
libdir=$(pkg-config --variable=libdir kestro)
full=0
[ -f "$PKG_CONFIG_PATH/qellumo2.pc" ] && full=1

expected=("$libdir/libKestro.so" "$prefix/include/kestro/dio.h"
  "$libdir/cmake/QelLumo2/QelLumo2Config.cmake")
if [ $full = 1 ]; then
  expected+=("$libdir/libQelLumo2_64.so" "$libdir/libQelLumo2Default_64.so"
    "$libdir/libQelLumo2IM_64.so" "$libdir/QelLumo2RPCServer_64.exe"
    "$prefix/include/qellumo2/decoder_api.h")
fi
for file in "${expected[@]}"; do
  [ -f "$file" ] || fail "not installed: $file"
done

for lib in "$libdir"/*.so "$libdir"/*.exe; do
  [ -e "$lib" ] || continue
  paths=$(readelf -d "$lib" | sed -nE 's/.*\((RUNPATH|RPATH)\).*\[(.*)\]/\2/p')
  [ "$paths" = '$ORIGIN' ] || fail "$(basename "$lib") has the run path '$paths', not \$ORIGIN"
done
echo "installed: ${#expected[@]} files checked, every library runs from \$ORIGIN"

host_flags=(-std=c99 -Wall -Wextra -Wpedantic -Werror "${cflags[@]}")

# shellcheck disable=SC2046  # pkg-config prints several words
"$cc" "${host_flags[@]}" "$hosts/kestro_host.c" $(pkg-config --cflags --libs kestro) \
  -Wl,-rpath,"$libdir" -o "$work/kestro_host"
out=$("${run[@]}" "$work/kestro_host")
[ "$out" = "init -1 close 1" ] || fail "kestro_host printed '$out'"
echo "kestro_host (pkg-config): $out"

[ $full = 1 ] || exit 0

check_decode() {
  local out
  out=$("$1" "$stream") || fail "$1 failed: $out"
  [ "$out" = "status 0 size 320 x 240 pictures 9" ] || fail "$(basename "$1") printed '$out'"
  echo "$(basename "$1"): $out"
}

# shellcheck disable=SC2046
"$cc" "${host_flags[@]}" "$hosts/decode_host.c" $(pkg-config --cflags --libs qellumo2) \
  -Wl,-rpath,"$libdir" -o "$work/decode_host_pkg_config"
check_decode "$work/decode_host_pkg_config"

cmake -S "$hosts" -B "$work/cmake_host" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="${host_flags[*]}" >"$work/cmake_host.log"
cmake --build "$work/cmake_host" >>"$work/cmake_host.log"
check_decode "$work/cmake_host/decode_host"
