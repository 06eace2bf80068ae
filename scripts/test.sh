#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$root/build"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$root/build" --output-on-failure -j "$(nproc)"

# The same suite once more under AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer.
if [ "${JLS_SKIP_SANITIZE:-0}" != 1 ]; then
  BUILD_TYPE=RelWithDebInfo bash "$root/scripts/build.sh" "$root/build-asan" -DJLS_SANITIZE=ON -DJLS_BUILD_BENCH=OFF
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
  ctest --test-dir "$root/build-asan" --output-on-failure -j "$(nproc)"
fi

# The tests of coding on several threads once more under ThreadSanitizer: only the targets
# that hold them are built.
if [ "${JLS_SKIP_TSAN:-0}" != 1 ]; then
  cmake -S "$root" -B "$root/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJLS_TSAN=ON \
    -DJLS_BUILD_APP=OFF -DJLS_BUILD_BENCH=OFF -DJLS_BUILD_PYTHON=OFF >/dev/null
  cmake --build "$root/build-tsan" -j "$(nproc)" --target codec_tests lib_tests
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
  ctest --test-dir "$root/build-tsan" --output-on-failure -j "$(nproc)" -R 'Parallel|Threads'
fi

# The big-endian and the 64-bit ARM cross builds under qemu, about 4 minutes each.
if [ "${JLS_SKIP_PLATFORMS:-0}" != 1 ]; then
  bash "$root/scripts/test-platforms.sh" s390x aarch64
fi
