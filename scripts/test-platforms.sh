#!/usr/bin/env bash
# Builds and tests the project for other compilers and processors, each job in its own build
# folder: clang (everything, natively), s390x (big-endian, under qemu), aarch64 (under qemu),
# windows (MinGW-w64, under wine).
# Runs the jobs named as arguments, all of them by default;
# each ends with a line "JOB: N passed, M failed". Exits non-zero when any test failed.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=("$@")
[ ${#jobs[@]} -eq 0 ] && jobs=(clang s390x aarch64 windows)
failed_jobs=0

bash "$root/scripts/setup.sh" cross

# Runs ctest for job $1 in build folder $2 with the rest as its arguments; prints the job's line.
run_tests() {
  local job=$1 dir=$2
  shift 2
  local log="$dir/platform-tests.log"
  ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" "$@" 2>&1 | tee "$log" | grep -E "^(The following|[[:space:]]+[0-9]+ - )"
  local total failed
  total=$(sed -n 's/.* tests failed out of \([0-9]*\)/\1/p' "$log" | tail -n 1)
  failed=$(sed -n 's/.*, \([0-9]*\) tests failed out of.*/\1/p' "$log" | tail -n 1)
  if [ -z "$total" ]; then
    total=1 failed=1
  fi
  echo "$job: $((total - failed)) passed, $failed failed"
  [ "$failed" -eq 0 ] || failed_jobs=$((failed_jobs + 1))
}

# A job whose build fails counts as one failed test.
build_failed() {
  echo "$1: build failed (see $2)"
  echo "$1: 0 passed, 1 failed"
  failed_jobs=$((failed_jobs + 1))
}

# A Linux cross build: the codec and library tests with the reference vectors.
linux_cross() {
  local job=$1 arch=$2 dir="$root/build-$1"
  mkdir -p "$dir"
  bash "$root/scripts/cross-sysroot.sh" "$arch" "$dir-sysroot" || { build_failed "$job" "apt-get download"; return; }
  if ! { cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
           -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/linux-cross.cmake" -DJLS_CROSS_ARCH="$job" -DJLS_CROSS_SYSROOT="$dir-sysroot" \
           -DJLS_BUILD_APP=OFF -DJLS_BUILD_PYTHON=OFF -DJLS_BUILD_BENCH=OFF >"$dir/build.log" 2>&1 &&
         cmake --build "$dir" -j "$(nproc)" --target codec_tests lib_tests bridge_tests symbol_clash jlsapi_static >>"$dir/build.log" 2>&1; }; then
    build_failed "$job" "$dir/build.log"
    return
  fi
  run_tests "$job" "$dir" -R "^(codec|lib|bridge)\." -E installed_consumer
}

# The Windows build: libpng and GoogleTest built for it into the build folder, then the library,
# the tool and the codec, library, unit and tool tests, which run under wine64.
windows() {
  local dir="$root/build-windows" wine=(env WINEPREFIX="$root/build-windows/wine" WINEDEBUG=-all)
  mkdir -p "$dir"
  bash "$root/scripts/mingw-libs.sh" "$dir/mingw-libs" >"$dir/libs.log" 2>&1 || { build_failed windows "$dir/libs.log"; return; }
  # Wine's own Windows folder, made once; then one wine server for every program the build and
  # the tests start: each starts in a tenth of a second rather than two.
  "${wine[@]}" /usr/lib/wine/wine64 wineboot --init >"$dir/wine.log" 2>&1
  "${wine[@]}" /usr/lib/wine/wineserver -p
  if { cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
         -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64.cmake" -DJLS_MINGW_PREFIX="$dir/mingw-libs" \
         -DJLS_BUILD_APP=OFF -DJLS_BUILD_PYTHON=OFF -DJLS_BUILD_BENCH=OFF >"$dir/build.log" 2>&1 &&
       cmake --build "$dir" -j "$(nproc)" --target jls codec_tests lib_tests units_tests tool_tests >>"$dir/build.log" 2>&1; }; then
    run_tests windows "$dir" -R "^(codec|lib|units|tool)\."
  else
    build_failed windows "$dir/build.log"
  fi
  "${wine[@]}" /usr/lib/wine/wineserver -k
}

for job in "${jobs[@]}"; do
  start=$SECONDS
  case $job in
    clang)
      dir="$root/build-clang"
      mkdir -p "$dir"
      if CC=clang CXX=clang++ bash "$root/scripts/build.sh" "$dir" -DJLS_BUILD_BENCH=OFF >"$dir/build.log" 2>&1; then
        QT_QPA_PLATFORM=offscreen run_tests clang "$dir"
      else
        build_failed clang "$dir/build.log"
      fi
      ;;
    s390x) linux_cross s390x s390x ;;
    aarch64) linux_cross aarch64 arm64 ;;
    windows) windows ;;
    *) echo "unknown job $job (clang, s390x, aarch64, windows)"; exit 2 ;;
  esac
  echo "($job took $((SECONDS - start)) s)"
done
[ "$failed_jobs" -eq 0 ]
