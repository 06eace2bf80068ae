#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and benchmarks with.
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
  # scripts/test-platforms.sh: cross compilers for s390x (big-endian), 64-bit ARM and Windows, run under qemu and wine
  g++-s390x-linux-gnu g++-aarch64-linux-gnu qemu-user g++-mingw-w64-x86-64-posix wine64 libz-mingw-w64-dev
)

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)

# The cross builds' libraries come from the target architectures' package lists
# (scripts/cross-sysroot.sh unpacks them without installing).
for arch in s390x arm64; do
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    "${sudo_cmd[@]}" dpkg --add-architecture "$arch"
    "${sudo_cmd[@]}" apt-get update -q
  fi
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
