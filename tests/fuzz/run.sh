#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a given number of
# seconds (default 20), starting from the corpus kept in tests/fuzz/corpus.
# New inputs go to a scratch folder; a crash, a hang or a sanitizer report
# fails the run and leaves the input that found it in the build folder.
#   tests/fuzz/run.sh [seconds] [target ...]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
seconds="${1:-20}"
shift || true
build="${FUZZ_BUILD_DIR:-$root/build-fuzz}"
CXX=clang++ CC=clang cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZORVANE_FUZZ=ON -DZORVANE_BUILD_APP=OFF -DZORVANE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"${JOBS:-2}" >/dev/null

targets=("$@")
if ((${#targets[@]} == 0)); then
  for f in "$root"/tests/fuzz/*_fuzz.cc; do targets+=("$(basename "$f" .cc)"); done
fi

status=0
for t in "${targets[@]}"; do
  corpus="$root/tests/fuzz/corpus/$t"
  scratch="$build/scratch/$t"
  mkdir -p "$corpus" "$scratch" "$build/artifacts"
  if "$build/tests/fuzz/$t" "$scratch" "$corpus" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -artifact_prefix="$build/artifacts/$t-" -print_final_stats=1 \
      >"$build/$t.log" 2>&1; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/$t.log" | grep -o '[0-9]*$' || echo '?')
    echo "fuzz $t: ok, $runs runs in ${seconds}s"
  else
    echo "fuzz $t: FAILED (see $build/$t.log and $build/artifacts)"
    tail -40 "$build/$t.log"
    status=1
  fi
done
exit $status
