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
# The update tests once more, many times in a row in the last build made (the sanitized one when
# there is one), so a race in them or in their loopback server shows instead of passing by luck.
# The two that wait out the real 10 s time-out are left out of the repeat.
echo "=== update tests, repeated ==="
ctest --preset "$preset" -j "$jobs" --repeat until-fail:20 \
  -R 'UpdateChecker|UpdateFlow|CheckUpdateHeadless|LanConnection' \
  -E 'RealTimeOut|CheckUpdateProgram'

