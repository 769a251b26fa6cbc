#!/usr/bin/env bash
# Installs what is needed, builds everything the tests need and runs every
# test, in five stages; the first that fails stops the rest:
#   release      the release build and the whole suite
#   debootstrap  the release stage again on a fresh minimal Debian 12 made
#                with debootstrap (scripts/test-in-debootstrap.sh): proves
#                that scripts/install-deps.sh installs all the tests use
#   asan         AddressSanitizer with UBSan: the whole suite again
#   tsan         ThreadSanitizer: the editor opened and closed while audio and
#                automation run on threads of their own
#   fuzz         the libFuzzer targets (clang-14, with ASan and UBSan): a short
#                fixed-time run of each from its seed corpus
# A stage also fails when ctest skipped a test that tests/allowed-skips does
# not allow (scripts/check-skipped-tests.py prints each skip and its reason).
# Usage: bash scripts/test.sh   (as root: the debootstrap stage and the .deb
#                                 test's clean system need chroot and mounts)
# KESTRUNE_TEST_STAGES picks stages (default "release debootstrap asan tsan
# fuzz"); KESTRUNE_TEST_BUILD_DIR is the release build (default build/test),
# and the other stages build next to it with a -asan, -tsan or -fuzz suffix.
# KESTRUNE_DEBIAN_MIRROR is the Debian archive the debootstrap stage and the
# .deb test download from.
# Parallel jobs: ctest runs as many tests as there are cores; each build runs
# as many compile jobs as there are cores and as fit in the memory available
# when it starts (job_megabytes below). KESTRUNE_TEST_JOBS sets both instead.
# With fewer than 8 jobs the soak run and the fuzzer runs are shortened.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build_dir=${KESTRUNE_TEST_BUILD_DIR:-build/test}
stages=${KESTRUNE_TEST_STAGES:-release debootstrap asan tsan fuzz}
jobs=${KESTRUNE_TEST_JOBS:-$(nproc)}
root=$(pwd)

for stage in $stages; do
  case $stage in
    release | debootstrap | asan | tsan | fuzz) ;;
    *) echo "test.sh: no stage '$stage' (release debootstrap asan tsan fuzz)" >&2; exit 2 ;;
  esac
done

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

# The peak resident memory of one compile job, in MB, with some room: the
# largest JUCE module (juce_gui_basics, a unity file) compiled alone and
# measured with /usr/bin/time: 1.21 GB in release, 2.94 GB with ASan and
# UBSan, 1.35 GB with TSan, 1.24 GB in clang's fuzzer build. A build starts
# with all the JUCE modules at once, so the largest sets the pace.
declare -A job_megabytes=([release]=1400 [asan]=3200 [tsan]=1500 [fuzz]=1400)

# The memory free for new work now: MemAvailable, or less where a memory
# cgroup (v2 or v1) allows this process less.
available_megabytes() {
  local kb limit usage
  kb=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo)
  local mb=$((kb / 1024))
  for pair in "/sys/fs/cgroup/memory.max /sys/fs/cgroup/memory.current" \
    "/sys/fs/cgroup/memory/memory.limit_in_bytes /sys/fs/cgroup/memory/memory.usage_in_bytes"; do
    set -- $pair
    if [ -r "$1" ] && [ -r "$2" ]; then
      limit=$(cat "$1") usage=$(cat "$2")
      if [[ $limit =~ ^[0-9]+$ ]] && [[ $usage =~ ^[0-9]+$ ]] && [ $(((limit - usage) / 1048576)) -lt "$mb" ]; then
        mb=$(((limit - usage) / 1048576))
      fi
    fi
  done
  echo "$mb"
}

# Compile jobs for a stage's build: one per core, and no more than fit in the
# memory available (at least one); KESTRUNE_TEST_JOBS overrides.
build_jobs() {
  local stage=$1
  if [ -n "${KESTRUNE_TEST_JOBS:-}" ]; then
    echo "$KESTRUNE_TEST_JOBS"
    return
  fi
  local need=${job_megabytes[$stage]} available fit
  available=$(available_megabytes)
  fit=$((available / need))
  [ "$fit" -ge 1 ] || fit=1
  [ "$fit" -le "$jobs" ] || fit=$jobs
  echo "build jobs for $stage: $fit ($(nproc) cores, $available MB available, $need MB a job)" >&2
  echo "$fit"
}

# ctest, then the check that nothing was skipped beyond tests/allowed-skips.
run_ctest() {
  local stage=$1 dir=$2
  shift 2
  local junit
  junit="$(cd "$dir" && pwd)/ctest-junit.xml"
  rm -f "$junit"
  ctest --test-dir "$dir" --output-on-failure --output-junit "$junit" "$@"
  python3 scripts/check-skipped-tests.py "$junit" "$stage" tests/allowed-skips
}

timed() {
  local name=$1 start=$SECONDS
  shift
  echo "=== stage $name"
  "$@"
  echo "=== stage $name took $((SECONDS - start)) s"
}

stage_release() {
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRUNE_WERROR=ON \
    -DKESTRUNE_BUILD_TESTS=ON -DKESTRUNE_SOAK_SECONDS="$soak_seconds" "${launcher[@]}"
  cmake --build "$build_dir" --parallel "$(build_jobs release)"
  run_ctest release "$build_dir" --parallel "$jobs"
}

# The release stage on a fresh Debian 12, from a clean clone of HEAD.
stage_debootstrap() {
  bash scripts/test-in-debootstrap.sh
}

# The suite under the sanitizers: a report fails its test. The allocation
# counts need the system allocator and skip here (tests/allowed-skips), and
# the renderer's memory test is left out: ASan's quarantine is not the
# program's memory.
stage_asan() {
  local dir="$build_dir-asan"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRUNE_SANITIZE=address \
    -DKESTRUNE_BUILD_TESTS=ON -DKESTRUNE_SOAK_SECONDS=20 "${launcher[@]}"
  cmake --build "$dir" --parallel "$(build_jobs asan)"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1 \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$root/tests/ubsan.supp" \
    LSAN_OPTIONS="suppressions=$root/tests/lsan.supp" \
    run_ctest asan "$dir" --parallel "$jobs" -E '^render\.flat_memory'
}

stage_tsan() {
  local dir="$build_dir-tsan"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRUNE_SANITIZE=thread \
    -DKESTRUNE_BUILD_TESTS=ON "${launcher[@]}"
  cmake --build "$dir" --parallel "$(build_jobs tsan)" --target kestrune_thread_tests
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/tsan.supp" \
    run_ctest tsan "$dir" -R '^EditorThreads\.'
}

stage_fuzz() {
  local dir="$build_dir-fuzz"
  CC=clang-14 CXX=clang++-14 cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DKESTRUNE_BUILD_TESTS=OFF -DKESTRUNE_BUILD_FUZZERS=ON -DKESTRUNE_FUZZ_SECONDS="$fuzz_seconds" "${launcher[@]}"
  cmake --build "$dir" --parallel "$(build_jobs fuzz)" --target kestrune_fuzz_state kestrune_fuzz_events
  run_ctest fuzz "$dir" --parallel 2
}

total=$SECONDS
for stage in $stages; do
  timed "$stage" "stage_$stage"
done
echo "=== all stages took $((SECONDS - total)) s"
