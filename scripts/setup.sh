#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and benchmarks with; with the argument
# "cross", also the cross compilers and emulators of the other platforms' jobs
# (scripts/test-platforms.sh), which the viewer alone does not need.
# Idempotent: packages already present are left alone. Needs root (or sudo).
set -euo pipefail

packages=(
  build-essential g++ clang libclang-rt-14-dev cmake ninja-build pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev libgl-dev libpng-dev
  xvfb xauth imagemagick netpbm valgrind
  python3-dev pybind11-dev python3-pybind11 python3-numpy python3-pil python3-pydicom python3-pytest
  # pip install . and python3 -m build, offline; Zarr and Dask for the numcodecs codec; mypy for the stubs
  python3-venv python3-pip python3-build python3-setuptools python3-wheel
  python3-numcodecs python3-entrypoints python3-zarr python3-dask python3-distributed python3-mypy
  emscripten nodejs chromium  # the WebAssembly package, its Node tests and its browser test
  # checks the Debian packages cpack builds (scripts/check-packages.sh)
  lintian
  # TIFF input of jls: scanned archives are mostly TIFF.
  libtiff-dev
)
if [ "${1:-}" = cross ]; then
  packages+=(
    g++-s390x-linux-gnu g++-aarch64-linux-gnu qemu-user
    # The Windows build (scripts/test-platforms.sh windows): MinGW-w64 with zlib, tests under wine;
    # dpkg-dev unpacks the libpng source package that scripts/mingw-libs.sh builds.
    g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 dpkg-dev
  )
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# npm packs the WebAssembly package in its test; a nodejs from elsewhere may bring its own.
command -v npm >/dev/null || missing+=(npm)
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
