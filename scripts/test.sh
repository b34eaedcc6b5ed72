#!/usr/bin/env bash
# Set up, build and run the whole test suite: once in a debug build with warnings as errors, once
# under AddressSanitizer and UndefinedBehaviorSanitizer (-fno-sanitize-recover=all, so any finding
# fails the test). Leak checking is off: Qt's platform plugins keep allocations for the process's
# lifetime on purpose, which LeakSanitizer would report.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)
for preset in ${TL_PRESETS:-debug asan}; do
  echo "=== $preset build ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  echo "=== $preset tests ==="
  ctest --preset "$preset" -j "$jobs"
done
