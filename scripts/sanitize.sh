#!/usr/bin/env bash
# Builds and runs the tests under AddressSanitizer + UndefinedBehaviorSanitizer,
# and the engine tests under ThreadSanitizer. Any report fails the run.
# (The desktop program's tests stay out: Qt's own allocations would drown
# LeakSanitizer's report. The whole-stream tests, labelled "stream", spend
# their time in ffmpeg and nginx and run once, in the plain build.)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="${JOBS:-2}"

asan="${ASAN_BUILD_DIR:-$root/build-asan}"
cmake -S "$root" -B "$asan" -DCMAKE_BUILD_TYPE=Debug -DZORVANE_SANITIZE=address \
  -DZORVANE_BUILD_APP=OFF >/dev/null
cmake --build "$asan" -j"$jobs"
(cd "$asan" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --output-on-failure -j"$jobs" --timeout 600 -LE stream)

tsan="${TSAN_BUILD_DIR:-$root/build-tsan}"
cmake -S "$root" -B "$tsan" -DCMAKE_BUILD_TYPE=Debug -DZORVANE_SANITIZE=thread \
  -DZORVANE_BUILD_APP=OFF >/dev/null
cmake --build "$tsan" -j"$jobs" --target zorvane_tests
(cd "$tsan" && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --output-on-failure -j"$jobs" --timeout 600 -L engine)
