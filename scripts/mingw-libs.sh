#!/usr/bin/env bash
# Builds the static libraries the Windows build links beyond Debian's MinGW zlib, into the
# prefix given as $1: libpng from Debian's source package (fetched through scripts/private-apt.sh)
# and GoogleTest from the sources Debian's googletest package installs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
prefix=$(mkdir -p "$1" && cd "$1" && pwd)
[ -f "$prefix/.done" ] && exit 0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
toolchain=$root/cmake/toolchains/mingw-w64.cmake

mkdir -p "$work/source"
source "$root/scripts/private-apt.sh"
private_apt "$work/apt" \
  "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main"
(cd "$work/source" && apt-get "${apt_private[@]}" source --download-only libpng1.6 >/dev/null)
# Unpacked with Debian's patches applied; the archive's signature was checked by apt.
dpkg-source --no-check -x "$work"/source/libpng1.6_*.dsc "$work/libpng" >/dev/null

# Built with the same compilers and flags as the project, in Release.
build() {
  local source=$1 dir=$2
  shift 2
  cmake -S "$source" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DJLS_MINGW_PREFIX="$prefix" -DCMAKE_INSTALL_PREFIX="$prefix" "$@" >/dev/null
  cmake --build "$dir" -j "$(nproc)" >/dev/null
  cmake --install "$dir" >/dev/null
}
build "$work/libpng" "$work/libpng-build" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF
build /usr/src/googletest "$work/googletest-build" -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON
touch "$prefix/.done"
