#!/usr/bin/env bash
# Builds the library's WebAssembly package into build-wasm/web/ (or DIR/web for DIR given as
# $1) with Debian's emscripten: jls.js (ES module), jls.cjs (CommonJS), jls.wasm and
# jls-nosimd.wasm, index.d.ts, README.md, demo.html and package.json, ready for `npm pack`.
# Needs no network.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build-wasm}
# Debian's emscripten finds its JavaScript helpers there.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
# The system libraries are built on first use into emscripten's cache; a user who may not
# write the system's keeps one of their own.
if [ -z "${EM_CACHE:-}" ] && [ ! -w "$(em-config CACHE 2>/dev/null || echo /usr/share/emscripten/cache)" ]; then
  export EM_CACHE=${XDG_CACHE_HOME:-$HOME/.cache}/emscripten
fi

# Wasm exception handling, not emscripten's default of JavaScript calls around every call that
# may throw: the codec reports refusals by exceptions, and the line loops must not pay for it.
# Two modules: with 128-bit SIMD, which makes encoding markedly faster, and without, for the
# few engines that have exception handling but no SIMD; the loader picks one.
for variant in simd nosimd; do
  flags="-fwasm-exceptions"
  [ "$variant" = simd ] && flags="$flags -msimd128"
  emcmake cmake -S "$root" -B "$out/cmake-$variant" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF \
    -DJLS_BUILD_APP=OFF -DJLS_BUILD_BENCH=OFF -DJLS_BUILD_TESTS=OFF -DJLS_BUILD_PYTHON=OFF \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
  cmake --build "$out/cmake-$variant" -j "$(nproc)"
done

package=$out/web
mkdir -p "$package"
version=$(sed -n 's/^#define JLS_VERSION_STRING "\(.*\)"$/\1/p' "$out/cmake-simd/lib/include/jls/jls_version.h")
cp "$out/cmake-simd/web/jls.wasm" "$package/jls.wasm"
cp "$out/cmake-nosimd/web/jls.wasm" "$package/jls-nosimd.wasm"
cat "$root/web/jls-core.js" "$root/web/jls-esm.js" > "$package/jls.js"
{ echo "'use strict';"; cat "$root/web/jls-core.js" "$root/web/jls-cjs.js"; } > "$package/jls.cjs"
sed "s/@VERSION@/$version/" "$root/web/package.json.in" > "$package/package.json"
cp "$root/web/index.d.ts" "$root/web/README.md" "$root/web/demo.html" "$root/LICENSE" "$package/"
echo "$package"
