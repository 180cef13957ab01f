#!/usr/bin/env bash
# Installs what is needed, then builds and runs every test in each build
# configuration: optimised, AddressSanitizer + UndefinedBehaviorSanitizer, the
# 32-bit DIO build (its tests run under qemu-i386), and ThreadSanitizer over the
# DIO library's threads (64-bit).
# Exits non-zero when any build or test fails.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh || exit 1

presets=(release asan-ubsan dio32 tsan)
jobs=$(nproc)
passed=0
failed=0
status=0
for preset in "${presets[@]}"; do
  echo "=== $preset: build"
  if ! bash scripts/build.sh "$preset"; then
    echo "=== $preset: build FAILED"
    status=1
    continue
  fi
  echo "=== $preset: test"
  log="build/$preset/ctest.log"
  (cd "build/$preset" && ctest --output-on-failure --timeout 600 -j "$jobs") 2>&1 | tee "$log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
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
echo "total: $passed passed, $failed failed"
exit $status
