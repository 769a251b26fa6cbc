#!/usr/bin/env bash
# Installs what is needed, builds everything the tests need and runs every
# test, in four stages:
#   release  the release build and the whole suite
#   asan     AddressSanitizer with UBSan: the whole suite again
#   tsan     ThreadSanitizer: the editor opened and closed while audio and
#            automation run on threads of their own
#   fuzz     the libFuzzer targets (clang-14, with ASan and UBSan): a short
#            fixed-time run of each from its seed corpus
# Usage: bash scripts/test.sh
# KESTRUNE_TEST_STAGES picks stages (default "release asan tsan fuzz");
# KESTRUNE_TEST_BUILD_DIR is the release build (default build/test), and the
# other stages build next to it with a -asan, -tsan or -fuzz suffix.
# KESTRUNE_TEST_JOBS caps the parallel jobs (default: all cores). With fewer
# than 8 jobs the soak run and the fuzzer runs are shortened.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build_dir=${KESTRUNE_TEST_BUILD_DIR:-build/test}
stages=${KESTRUNE_TEST_STAGES:-release asan tsan fuzz}
jobs=${KESTRUNE_TEST_JOBS:-$(nproc)}
root=$(pwd)

soak_seconds=180
fuzz_seconds=40
if [ "$jobs" -lt 8 ]; then
  soak_seconds=120
  fuzz_seconds=20
fi

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  # Paths inside the checkout are hashed relative to it, so that clones in
  # other folders share the cache.
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
fi

timed() {
  local name=$1 start=$SECONDS
  shift
  echo "=== stage $name"
  "$@"
  echo "=== stage $name took $((SECONDS - start)) s"
}

release() {
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRUNE_WERROR=ON \
    -DKESTRUNE_BUILD_TESTS=ON -DKESTRUNE_SOAK_SECONDS="$soak_seconds" "${launcher[@]}"
  cmake --build "$build_dir" --parallel "$jobs"
  ctest --test-dir "$build_dir" --output-on-failure --parallel "$jobs"
}

# The suite under the sanitizers: a report fails its test. The allocation
# counts of the host test need the system allocator and are skipped here, and
# the renderer's memory test is left out: ASan's quarantine is not the
# program's memory.
asan() {
  local dir="$build_dir-asan"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRUNE_SANITIZE=address \
    -DKESTRUNE_BUILD_TESTS=ON -DKESTRUNE_SOAK_SECONDS=20 "${launcher[@]}"
  cmake --build "$dir" --parallel "$jobs"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1 \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$root/tests/ubsan.supp" \
    LSAN_OPTIONS="suppressions=$root/tests/lsan.supp" \
    ctest --test-dir "$dir" --output-on-failure --parallel "$jobs" -E '^render\.flat_memory'
}

tsan() {
  local dir="$build_dir-tsan"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRUNE_SANITIZE=thread \
    -DKESTRUNE_BUILD_TESTS=ON "${launcher[@]}"
  cmake --build "$dir" --parallel "$jobs" --target kestrune_thread_tests
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/tsan.supp" \
    ctest --test-dir "$dir" --output-on-failure -R '^EditorThreads\.'
}

fuzz() {
  local dir="$build_dir-fuzz"
  CC=clang-14 CXX=clang++-14 cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DKESTRUNE_BUILD_TESTS=OFF -DKESTRUNE_BUILD_FUZZERS=ON -DKESTRUNE_FUZZ_SECONDS="$fuzz_seconds" "${launcher[@]}"
  cmake --build "$dir" --parallel "$jobs" --target kestrune_fuzz_state kestrune_fuzz_events
  ctest --test-dir "$dir" --output-on-failure --parallel 2
}

total=$SECONDS
for stage in $stages; do
  timed "$stage" "$stage"
done
echo "=== all stages took $((SECONDS - total)) s"
