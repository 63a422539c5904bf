#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one for a while on its
# seed corpus (tests/fuzz/corpus/NAME). Fails on any finding: a crash, a
# sanitizer report, a time-out or running out of memory.
#   tools/fuzz-smoke.sh [SECONDS]      (default 20)
# OKD_FUZZ_BUILD_DIR chooses the build folder (default build-fuzz). Without
# clang-14 it says so and exits 0.
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_EACH=${1:-20}
BUILD_DIR=${OKD_FUZZ_BUILD_DIR:-build-fuzz}

if ! command -v clang++-14 >/dev/null || ! command -v clang-14 >/dev/null; then
  echo "fuzz-smoke: clang-14 not found, fuzz targets not run"
  exit 0
fi

if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake --preset fuzz -B "$BUILD_DIR"
fi
cmake --build "$BUILD_DIR" --target okd_fuzzers --parallel "$(nproc)"

declare -A PROGRAM
FUZZERS=()
while read -r name program; do
  [ -n "$name" ] || continue
  FUZZERS+=("$name")
  PROGRAM[$name]=$program
done <"$BUILD_DIR/fuzzers.txt"
if [ ${#FUZZERS[@]} -eq 0 ]; then
  echo "fuzz-smoke: no fuzz targets registered" >&2
  exit 1
fi

OUT="$BUILD_DIR/fuzz-smoke"
rm -rf "$OUT"
mkdir -p "$OUT"
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:detect_leaks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

run_one() {
  local name=$1
  local seeds="tests/fuzz/corpus/$name"
  local work="$OUT/$name/corpus"
  mkdir -p "$work" "$OUT/$name/artifacts"
  local corpora=("$work")
  if [ -d "$seeds" ]; then
    corpora+=("$seeds")
  else
    echo "fuzz-smoke: $name has no seed corpus ($seeds); starting from nothing" >&2
  fi
  # New inputs go to the first folder, never into the committed seeds.
  "${PROGRAM[$name]}" -max_total_time="$SECONDS_EACH" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$OUT/$name/artifacts/" \
    "${corpora[@]}" >"$OUT/$name/log" 2>&1 && echo 0 >"$OUT/$name/status" || echo $? >"$OUT/$name/status"
}

# All targets at once, up to one per two cores.
max_jobs=$(( $(nproc) / 2 ))
[ "$max_jobs" -ge 1 ] || max_jobs=1
for name in "${FUZZERS[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$max_jobs" ]; do wait -n || true; done
  run_one "$name" &
done
wait

failed=()
for name in "${FUZZERS[@]}"; do
  if [ "$(cat "$OUT/$name/status" 2>/dev/null)" = 0 ]; then
    status=ok
  else
    status=FAILED
    failed+=("$name")
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$OUT/$name/log" | tail -n 1)
  cov=$(grep -o 'cov: [0-9]*' "$OUT/$name/log" | tail -n 1 | cut -d' ' -f2)
  printf 'fuzz-smoke: %-36s %-6s %10s runs in %ss, coverage %s\n' \
    "$name" "$status" "${runs:-?}" "$SECONDS_EACH" "${cov:-?}"
done

if [ ${#failed[@]} -gt 0 ]; then
  for name in "${failed[@]}"; do
    echo "---- $name ($OUT/$name/log)"
    tail -n 60 "$OUT/$name/log"
    ls "$OUT/$name/artifacts"
  done
  echo "fuzz-smoke: findings in ${failed[*]}" >&2
  exit 1
fi
echo "fuzz-smoke: ${#FUZZERS[@]} targets, no findings"
