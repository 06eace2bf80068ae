#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds programs against it as a user would:
# through find_package(jls) and through pkg-config. Arguments: build dir, source dir, a .jls file.
set -euo pipefail
build=$1 source=$2 vector=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
cmake -S "$source/tests/lib/consumer" -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake" >/dev/null
"$work/cmake/decode_c" "$vector"
"$work/cmake/pixel_cpp" "$vector"

pc=$(dirname "$(find "$prefix" -name jls.pc)")
libdir=$(PKG_CONFIG_PATH=$pc pkg-config --variable=libdir jls)
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wpedantic -Werror "$source/tests/lib/consumer/decode.c" -o "$work/decode_pc" \
  $(PKG_CONFIG_PATH=$pc pkg-config --cflags --libs jls) -Wl,-rpath,"$libdir"
"$work/decode_pc" "$vector"
[ "$(PKG_CONFIG_PATH=$pc pkg-config --modversion jls)" = "$("$work/decode_pc" "$vector" | cut -d' ' -f3)" ]
echo "installed consumer: ok"
