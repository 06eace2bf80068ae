// Encoding and decoding speed of the WebAssembly package in Node, in MB/s of raw sample bytes
// per second of CPU time (one thread; the best of the repetitions counts, as in codec_bench).
// Usage: node bench/wasm_bench.mjs CORPUS_DIR [PACKAGE_DIR]   (default package: build-wasm/web)
import { existsSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { readPnm } from '../web/test/pnm.mjs';

const [corpus, packageDir = fileURLToPath(new URL('../build-wasm/web', import.meta.url))] = process.argv.slice(2);
if (!corpus) {
  console.error('usage: node bench/wasm_bench.mjs CORPUS_DIR [PACKAGE_DIR]');
  process.exit(2);
}
const { default: createJls } = await import(pathToFileURL(resolve(packageDir, 'jls.js')));
// JLS_WEB_WASM=jls-nosimd.wasm measures the module for engines without SIMD.
const wasm = process.env.JLS_WEB_WASM;
const jls = await createJls(wasm ? { wasm: readFileSync(resolve(packageDir, wasm)) } : {});

const cases = [
  ['big/mosaic-grey.pgm', {}],
  ['big/mosaic-rgb.ppm', { interleave: 'none' }],
  ['big/mosaic-rgb.ppm', { interleave: 'line' }],
  ['big/mosaic-rgb.ppm', { interleave: 'sample' }],
  ['big/mosaic-grey16.pgm', {}],
  ['big/mosaic-grey.pgm', { near: 3 }],
];
const repetitions = Number(process.env.JLS_BENCH_REPETITIONS ?? 5);

// The shortest of the repetitions' times in seconds, and the last result. Time is the process's
// CPU time (user and system), which other work on a busy machine does not add to.
function best(run) {
  let fastest = Infinity;
  let result;
  for (let i = 0; i < repetitions; ++i) {
    const start = process.cpuUsage();
    result = run();
    const used = process.cpuUsage(start);
    fastest = Math.min(fastest, (used.user + used.system) / 1e6);
  }
  return { seconds: fastest, result };
}

console.log(`jls ${jls.version} (WebAssembly${wasm ? `, ${wasm}` : ''}), Node ${process.versions.node}, best of ${repetitions}`);
console.log('image                      options            ratio  encode MB/s  decode MB/s');
for (const [file, options] of cases) {
  const path = join(corpus, file);
  if (!existsSync(path)) continue;
  const image = readPnm(path);
  const params = { width: image.width, height: image.height, components: image.components, maxval: image.maxval, ...options };
  const encoded = best(() => jls.encode(image.pixels, params));
  const decoded = best(() => jls.decode(encoded.result));
  if (decoded.result.pixels.length !== image.pixels.length) throw new Error(`${file}: decoded size differs`);
  const megabytes = image.pixels.byteLength / 1e6;
  const label = Object.entries(options).map(([k, v]) => `${k}=${v}`).join(' ') || 'lossless';
  console.log(`${file.padEnd(26)} ${label.padEnd(18)} ${(image.pixels.byteLength / encoded.result.length).toFixed(2).padStart(5)}` +
    `  ${(megabytes / encoded.seconds).toFixed(1).padStart(11)}  ${(megabytes / decoded.seconds).toFixed(1).padStart(11)}`);
}
