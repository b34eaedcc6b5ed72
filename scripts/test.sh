#!/usr/bin/env bash
# Set up, build and run the whole test suite: once in a debug build with warnings as errors (then
# its Debian package, scripts/check_package.sh), once under AddressSanitizer and
# UndefinedBehaviorSanitizer (-fno-sanitize-recover=all, so any finding fails the test), the fuzz
# corpora in a clang sanitizer build, and the update tests repeated. Leak checking is off: Qt's
# platform plugins keep allocations for the process's lifetime on purpose, which LeakSanitizer
# would report.
#
# Every stage runs even when an earlier one failed (a stage that needs a failed build is counted
# as failed, not run); each prints how long it took, and the last line says what failed. Exit
# status 0 only when every stage passed.
#
#   TL_PRESETS="debug asan fuzz"   the builds to make (the default); any of debug, release, asan
#                                  and fuzz, e.g. TL_PRESETS=debug for one build only, or
#                                  TL_PRESETS=fuzz for the fuzz corpora alone
#   TL_SKIP_CLANG_FUZZ=1           leaves the clang fuzz build out
#   TL_FUZZ_SECONDS=N              also fuzzes each target N seconds
set -uo pipefail
cd "$(dirname "$0")/.."
# One compiler cache for every clone of the project on this machine, wherever it lies: paths inside
# the tree are hashed relative to it, and the working folder is left out of the hash.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"

presets=" ${TL_PRESETS:-debug asan fuzz} "
jobs=$(nproc)
passed=()
failed=()
started=$(date +%s.%N)

seconds_since() { awk -v from="$1" -v now="$(date +%s.%N)" 'BEGIN { printf "%.1f", now - from }'; }

# stage NAME COMMAND...: runs the command as one stage and records how it went.
stage() {
  local name=$1
  shift
  echo "=== $name ==="
  local t0
  t0=$(date +%s.%N)
  if "$@"; then
    echo "--- $name: ok ($(seconds_since "$t0") s)"
    passed+=("$name")
    return 0
  fi
  echo "--- $name: FAILED ($(seconds_since "$t0") s)"
  failed+=("$name")
  return 1
}
not_run() {
  echo "--- $1: FAILED (not run: $2)"
  failed+=("$1 (not run)")
}

stage setup scripts/setup.sh

built=""  # the last build whose tests ran
for preset in $presets; do
  [ "$preset" = fuzz ] && continue
  if stage "$preset build" bash -c "cmake --preset '$preset' >/dev/null && cmake --build --preset '$preset'"; then
    stage "$preset tests" ctest --preset "$preset" -j "$jobs"
    built=$preset
    [ "$preset" = debug ] && debug_built=1
  else
    not_run "$preset tests" "the $preset build failed"
  fi
done

# The Debian package, unpacked and run as an unprivileged user, from the debug build.
if [[ "$presets" == *" debug "* ]]; then
  if [ -n "${debug_built:-}" ]; then
    stage package scripts/check_package.sh debug
  else
    not_run package "the debug build failed"
  fi
fi

# The parsers of outside bytes once more, built by clang with AddressSanitizer and
# UndefinedBehaviorSanitizer: clang's UBSan also catches conversions of out-of-range numbers that
# GCC's lets pass. Each corpus is replayed; TL_FUZZ_SECONDS=N also fuzzes each target N seconds.
fuzz_corpora() {
  local status=0 corpus name scratch
  for corpus in tests/fuzz/corpus/*/; do
    name=$(basename "$corpus")
    ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
      "build/fuzz/bin/${name}_corpus" "$corpus" || { echo "fuzz corpus $name: FAILED"; status=1; }
    if [ "${TL_FUZZ_SECONDS:-0}" -gt 0 ]; then
      scratch=$(mktemp -d)
      ASAN_OPTIONS=detect_leaks=0 "build/fuzz/bin/${name}_fuzzer" -max_total_time="$TL_FUZZ_SECONDS" \
        -print_final_stats=1 "$scratch" "$corpus" 2>&1 | grep -E "number_of_executed_units|ERROR"
      [ "${PIPESTATUS[0]}" -eq 0 ] || { echo "fuzzer $name: FAILED"; status=1; }
      rm -rf "$scratch"
    fi
  done
  return $status
}
if [ "${TL_SKIP_CLANG_FUZZ:-0}" != 1 ] && [[ "$presets" == *" fuzz "* ]]; then
  if stage "fuzz build" bash -c "cmake --preset fuzz >/dev/null && cmake --build --preset fuzz"; then
    stage "fuzz corpora" fuzz_corpora
  else
    not_run "fuzz corpora" "the fuzz build failed"
  fi
fi

# The update tests once more, many times in a row in the last build whose tests ran (the
# sanitized one when there is one), so a race in them or in their loopback server shows instead
# of passing by luck. The two that wait out the real 10 s time-out are left out of the repeat.
if [ -n "$built" ]; then
  stage "update tests, repeated" ctest --preset "$built" -j "$jobs" --repeat until-fail:20 \
    -R 'UpdateChecker|UpdateFlow|CheckUpdateHeadless|LanConnection' \
    -E 'RealTimeOut|CheckUpdateProgram'
else
  echo "=== update tests, repeated: not run, none of the presets ($(echo $presets)) runs the test suite ==="
fi

total=$(( ${#passed[@]} + ${#failed[@]} ))
took=$(seconds_since "$started")
if [ ${#failed[@]} -eq 0 ]; then
  echo "test.sh: all $total stages passed in $took s"
  exit 0
fi
failed_list=$(printf '%s, ' "${failed[@]}")
echo "test.sh: ${#failed[@]} of $total stages FAILED in $took s: ${failed_list%, }"
exit 1
