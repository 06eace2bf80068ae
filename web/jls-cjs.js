
/**
 * Loads the module. `options.wasm` may give the .wasm as a URL, bytes or a compiled
 * WebAssembly.Module; by default it is the jls.wasm beside this
 * file, or jls-nosimd.wasm on engines without WebAssembly SIMD.
 */
function createJls(options) {
  return instantiate((name) => require('node:url').pathToFileURL(require('node:path').join(__dirname, name)), options);
}

module.exports = createJls;
module.exports.default = createJls;
module.exports.createJls = createJls;
module.exports.JlsError = JlsError;
module.exports.Status = Status;
