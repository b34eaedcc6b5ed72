#!/usr/bin/env bash
# Set up, build and run the whole test suite: once in a debug build with warnings as errors (then
# its Debian package, scripts/check_package.sh), once under AddressSanitizer and
# UndefinedBehaviorSanitizer (-fno-sanitize-recover=all, so any finding fails the test). Leak
# checking is off: Qt's platform plugins keep allocations for the process's lifetime on purpose,
# which LeakSanitizer would report.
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
# The Debian package, unpacked and run as an unprivileged user, from the debug build.
case " ${TL_PRESETS:-debug asan} " in
  *" debug "*) echo "=== package ==="; scripts/check_package.sh debug ;;
  *) echo "=== package: SKIP, the debug build was not made ===" ;;
esac
