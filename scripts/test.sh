#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh" cross
bash "$root/scripts/build.sh" "$root/build"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$root/build" --output-on-failure -j "$(nproc)"

# The WebAssembly package: built with emscripten into build-wasm/, then its Node tests, the
# package installed from `npm pack` and the demonstration page in headless Chromium; the
# vectors and the API once more on the module for engines without SIMD.
if [ "${JLS_SKIP_WEB:-0}" != 1 ]; then
  mkdir -p "$root/build-wasm"
  bash "$root/scripts/build-wasm.sh" "$root/build-wasm" >"$root/build-wasm/build.log" 2>&1 ||
    { tail -n 40 "$root/build-wasm/build.log"; exit 1; }
  node --test "$root"/web/test/*.test.mjs
  JLS_WEB_WASM=jls-nosimd.wasm node --test "$root/web/test/vectors.test.mjs" "$root/web/test/api.test.mjs"
fi

# The Debian packages cpack makes: file lists, dependencies, stripping, run paths, lintian.
bash "$root/scripts/check-packages.sh" "$root/build"

# The same suite once more under AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer,
# built with clang: the plain pass is GCC's, so both compilers build and run everything.
if [ "${JLS_SKIP_SANITIZE:-0}" != 1 ]; then
  BUILD_TYPE=RelWithDebInfo bash "$root/scripts/build.sh" "$root/build-asan" -DJLS_SANITIZE=ON -DJLS_BUILD_BENCH=OFF \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
  ctest --test-dir "$root/build-asan" --output-on-failure -j "$(nproc)"
fi

# The tests of coding on several threads once more under ThreadSanitizer, with clang too: only
# the targets that hold them are built.
if [ "${JLS_SKIP_TSAN:-0}" != 1 ]; then
  cmake -S "$root" -B "$root/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJLS_TSAN=ON \
    -DJLS_BUILD_APP=OFF -DJLS_BUILD_BENCH=OFF -DJLS_BUILD_PYTHON=OFF \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
  cmake --build "$root/build-tsan" -j "$(nproc)" --target codec_tests lib_tests
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
  ctest --test-dir "$root/build-tsan" --output-on-failure -j "$(nproc)" -R 'Parallel|Threads'
fi

# The other platforms' jobs: cross builds for a big-endian processor (s390x) and 64-bit ARM,
# their codec, library and bridge suites under qemu; the Windows build, its suites under wine.
if [ "${JLS_SKIP_PLATFORMS:-0}" != 1 ]; then
  bash "$root/scripts/test-platforms.sh" s390x aarch64 windows
fi
