
/**
 * Loads the module. `options.wasm` may give the .wasm as a URL, bytes or a compiled
 * WebAssembly.Module; by default it is the jls.wasm beside this file.
 */
export default function createJls(options) {
  return instantiate(() => new URL('./jls.wasm', import.meta.url), options);
}

export { createJls, JlsError, Status };
