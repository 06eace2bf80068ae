
/**
 * Loads the module. `options.wasm` may give the .wasm as a URL, bytes or a compiled
 * WebAssembly.Module; by default it is the jls.wasm beside this
 * file, or jls-nosimd.wasm on engines without WebAssembly SIMD.
 */
export default function createJls(options) {
  return instantiate((name) => new URL(name, import.meta.url), options);
}

export { createJls, JlsError, Status };
