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
  [ "$preset" = fuzz ] && continue
  echo "=== $preset build ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  echo "=== $preset tests ==="
  ctest --preset "$preset" -j "$jobs"
  built=$preset
done
# The Debian package, unpacked and run as an unprivileged user, from the debug build.
case " ${TL_PRESETS:-debug asan} " in
  *" debug "*) echo "=== package ==="; scripts/check_package.sh debug ;;
  *) echo "=== package: SKIP, the debug build was not made ===" ;;
esac

# The parsers of outside bytes once more, built by clang with AddressSanitizer and
# UndefinedBehaviorSanitizer: clang's UBSan also catches conversions of out-of-range numbers that
# GCC's lets pass. Each corpus is replayed; TL_FUZZ_SECONDS=N also fuzzes each target N seconds.
# Part of the whole set (TL_PRESETS unset) or asked for by name (TL_PRESETS="debug fuzz").
presets=" ${TL_PRESETS:-debug asan fuzz} "
if [ "${TL_SKIP_CLANG_FUZZ:-0}" != 1 ] && [[ "$presets" == *" fuzz "* ]]; then
  echo "=== clang sanitizer build: fuzz corpora ==="
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz
  for corpus in tests/fuzz/corpus/*/; do
    name=$(basename "$corpus")
    ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 "build/fuzz/bin/${name}_corpus" "$corpus"
    if [ "${TL_FUZZ_SECONDS:-0}" -gt 0 ]; then
      scratch=$(mktemp -d)
      ASAN_OPTIONS=detect_leaks=0 "build/fuzz/bin/${name}_fuzzer" -max_total_time="$TL_FUZZ_SECONDS" \
        -print_final_stats=1 "$scratch" "$corpus" 2>&1 | grep -E "number_of_executed_units|ERROR"
      rm -rf "$scratch"
    fi
  done
fi

# The update tests once more, many times in a row in the last build made (the sanitized one when
# there is one), so a race in them or in their loopback server shows instead of passing by luck.
# The two that wait out the real 10 s time-out are left out of the repeat.
echo "=== update tests, repeated ==="
ctest --preset "$built" -j "$jobs" --repeat until-fail:20 \
  -R 'UpdateChecker|UpdateFlow|CheckUpdateHeadless|LanConnection' \
  -E 'RealTimeOut|CheckUpdateProgram'

