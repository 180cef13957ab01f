#!/usr/bin/env bash
# The whole CI. Installs what is needed, checks the formatting of every C and
# C++ source, then builds and runs every test in each build configuration,
# with warnings as errors: optimised with gcc and with clang, AddressSanitizer
# + UndefinedBehaviorSanitizer, the 32-bit DIO build (its tests run under
# qemu-i386), and ThreadSanitizer. The clang build also feeds clang-tidy on
# the libraries' export files (scripts/check_tidy.sh).
# Exits non-zero when any check, build or test fails.
# CMAKE_BUILD_PARALLEL_LEVEL and CTEST_PARALLEL_LEVEL cap the jobs (default:
# one per processor).
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh || exit 1

presets=(release clang-release asan-ubsan dio32 tsan)
jobs=${CTEST_PARALLEL_LEVEL:-$(nproc)}
passed=0
failed=0
status=0
start=$SECONDS

echo "=== format"
bash scripts/check_format.sh || status=1

for preset in "${presets[@]}"; do
  stage=$SECONDS
  echo "=== $preset: build"
  if ! bash scripts/build.sh -DQL_WERROR=ON "$preset"; then
    echo "=== $preset: build FAILED"
    status=1
    continue
  fi
  if [ "$preset" = clang-release ]; then
    echo "=== $preset: clang-tidy on the export files"
    bash scripts/check_tidy.sh "build/$preset" || status=1
  fi
  echo "=== $preset: test"
  log="build/$preset/ctest.log"
  (cd "build/$preset" && ctest --output-on-failure --timeout 600 -j "$jobs") 2>&1 | tee "$log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
  echo "=== $preset: $((SECONDS - stage)) s"
  summary=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1)
  if [ -z "$summary" ]; then
    status=1
    continue
  fi
  total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$summary")
  bad=$(sed -E 's/.*, ([0-9]+) tests? failed.*/\1/' <<<"$summary")
  passed=$((passed + total - bad))
  failed=$((failed + bad))
done
echo "total: $passed passed, $failed failed, $((SECONDS - start)) s"
exit $status
