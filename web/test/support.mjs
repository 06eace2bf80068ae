// What the package's tests share: the package under test, the reference vectors, PNM images.
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

export { readPnm } from './pnm.mjs';

const here = dirname(fileURLToPath(import.meta.url));
export const ROOT = resolve(here, '../..');
/** The package folder under test: $JLS_WEB_PACKAGE, else the build's. */
export const PACKAGE = resolve(process.env.JLS_WEB_PACKAGE ?? join(ROOT, 'build-wasm/web'));
export const VECTORS = join(ROOT, 'tests/data/vectors');

/** The module the loader picks, or the package's file named by $JLS_WEB_WASM (jls-nosimd.wasm). */
export const WASM = process.env.JLS_WEB_WASM;

/** The package's exports, and `createJls` bound to the module under test. */
export async function loadPackage() {
  if (!existsSync(join(PACKAGE, 'jls.wasm'))) throw new Error(`no package in ${PACKAGE}: run scripts/build-wasm.sh`);
  const exports = await import(pathToFileURL(join(PACKAGE, 'jls.js')));
  const wasm = WASM && readFileSync(join(PACKAGE, WASM));
  return { ...exports, createJls: (options) => exports.default({ wasm, ...options }) };
}

/** The rows of a MANIFEST.tsv as objects keyed by its header line. */
export function manifest(path) {
  const [keys, ...rows] = readFileSync(path, 'utf8').split('\n').filter(Boolean).map((line) => line.split('\t'));
  return rows.map((row) => Object.fromEntries(keys.map((key, i) => [key, row[i]])));
}

/** An image that compresses: a ramp with some noise, within 0..maxval. */
export function smoothImage(width, height, components, maxval, seed = 17) {
  const pixels = maxval > 255 ? new Uint16Array(width * height * components) : new Uint8Array(width * height * components);
  let state = seed;
  for (let y = 0, i = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      for (let c = 0; c < components; ++c, ++i) {
        state = (state * 1103515245 + 12345) >>> 0;
        pixels[i] = ((x + y) * 3 + c * 40 + (state >>> 29)) % (maxval + 1);
      }
    }
  }
  return pixels;
}

/** The first index where two sample arrays differ, -1 when they are equal. */
export function firstDifference(a, b) {
  if (a.length !== b.length) return Math.min(a.length, b.length);
  for (let i = 0; i < a.length; ++i) if (a[i] !== b[i]) return i;
  return -1;
}
