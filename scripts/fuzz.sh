#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/) into build-fuzz/ with clang and runs each
# over its seed corpus in fuzz/corpus/<target>/ and then on mutations.
#   scripts/fuzz.sh                  a short run of every target (as ./test.sh does)
#   scripts/fuzz.sh 600              600 seconds per target, 3 targets at a time
#   scripts/fuzz.sh 600 clip_list    600 seconds of one target
# A crash fails the run; libFuzzer leaves the input that caused it in
# build-fuzz/findings/<target>/. New inputs found in a long run are kept in
# build-fuzz/found/<target>/, not in the tree.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${FUZZ_BUILD_DIR:-build-fuzz}
CXX_FUZZ=${CXX_FUZZ:-clang++-16}
SECONDS_EACH=${1:-0}
shift || true

cmake -S fuzz -B "$BUILD_DIR" -G Ninja -DCMAKE_CXX_COMPILER="$CXX_FUZZ" >/dev/null
cmake --build "$BUILD_DIR" -j "${ORVY_JOBS:-$(nproc)}"

targets=("$@")
if ((${#targets[@]} == 0)); then mapfile -t targets <"$BUILD_DIR/targets.txt"; fi

# A short run: the seeds, then a fixed number of mutations; a long run: for a
# time, keeping what it finds.
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-$(command -v llvm-symbolizer || true)}
run_one() {
  local t=$1 log="$BUILD_DIR/logs/$1.log"
  mkdir -p "$BUILD_DIR/findings/$t" "$BUILD_DIR/found/$t" "$BUILD_DIR/logs"
  local limits=(-rss_limit_mb=2048 -max_len=65536 -timeout=10 -artifact_prefix="$BUILD_DIR/findings/$t/")
  if ((SECONDS_EACH > 0)); then
    "$BUILD_DIR/fuzz_$t" "${limits[@]}" -max_total_time="$SECONDS_EACH" -print_final_stats=1 \
      "$BUILD_DIR/found/$t" "fuzz/corpus/$t" >"$log" 2>&1
  else
    # New inputs go to a scratch folder, never into the tree's seeds.
    rm -rf "$BUILD_DIR/short/$t" && mkdir -p "$BUILD_DIR/short/$t"
    "$BUILD_DIR/fuzz_$t" "${limits[@]}" -runs=4000 -seed=1 "$BUILD_DIR/short/$t" "fuzz/corpus/$t" >"$log" 2>&1
  fi
}

failed=()
if ((SECONDS_EACH > 0)); then
  # At most three at a time: the machine is shared.
  pids=() names=()
  for t in "${targets[@]}"; do
    while (($(jobs -rp | wc -l) >= 3)); do wait -n || true; done
    run_one "$t" &
    pids+=($!) names+=("$t")
  done
  for i in "${!pids[@]}"; do wait "${pids[$i]}" || failed+=("${names[$i]}"); done
else
  for t in "${targets[@]}"; do run_one "$t" || failed+=("$t"); done
fi

for t in "${targets[@]}"; do
  echo "fuzz $t: $(grep -E '^(Done|stat::number_of_executed_units)' "$BUILD_DIR/logs/$t.log" | tail -1)"
done
if ((${#failed[@]})); then
  for t in "${failed[@]}"; do
    echo "fuzz $t FAILED, see $BUILD_DIR/logs/$t.log and $BUILD_DIR/findings/$t/"
    grep -E 'ERROR|SUMMARY|runtime error' "$BUILD_DIR/logs/$t.log" | head -5 || true
  done
  exit 1
fi
