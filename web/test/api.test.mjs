// The JavaScript API: round trips of each sample type and coding mode, the errors, decoding
// into a caller's array, and the module's heap left as it was by every call.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { pathToFileURL } from 'node:url';

import { PACKAGE, VECTORS, firstDifference, loadPackage, smoothImage } from './support.mjs';

const { createJls, JlsError, Status } = await loadPackage();
const jls = await createJls();

test('round trips', async (t) => {
  const cases = [
    { name: 'grey 8-bit', width: 33, height: 17, components: 1, maxval: 255 },
    { name: 'RGB plane by plane', width: 20, height: 9, components: 3, maxval: 255, interleave: 'none' },
    { name: 'RGB line interleaved', width: 20, height: 9, components: 3, maxval: 255, interleave: 'line' },
    { name: 'RGB sample interleaved', width: 20, height: 9, components: 3, maxval: 255, interleave: 2 },
    { name: 'RGBA of a canvas', width: 7, height: 5, components: 4, maxval: 255, interleave: 'sample', clamped: true },
    { name: '2-bit', width: 9, height: 4, components: 1, maxval: 3 },
    { name: '12-bit', width: 31, height: 12, components: 1, maxval: 4095 },
    { name: '16-bit', width: 16, height: 16, components: 1, maxval: 65535 },
    { name: '16-bit RGB', width: 6, height: 6, components: 3, maxval: 65535, interleave: 'line' },
    { name: 'one pixel', width: 1, height: 1, components: 1, maxval: 255 },
    { name: 'one column', width: 1, height: 13, components: 1, maxval: 255 },
    { name: 'restart markers', width: 24, height: 10, components: 1, maxval: 255, restartInterval: 3 },
    { name: 'thresholds and RESET', width: 24, height: 10, components: 1, maxval: 255, t1: 5, t2: 9, t3: 30, reset: 31 },
    { name: 'near-lossless 8-bit', width: 40, height: 11, components: 3, maxval: 255, near: 3, interleave: 'sample' },
    { name: 'near-lossless 12-bit', width: 40, height: 11, components: 1, maxval: 4095, near: 7 },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      let pixels = smoothImage(c.width, c.height, c.components, c.maxval);
      if (c.clamped) pixels = new Uint8ClampedArray(pixels);
      const { name, clamped, ...options } = c;
      const stream = jls.encode(pixels, options);
      assert.ok(stream instanceof Uint8Array);
      const decoded = jls.decode(stream);
      for (const field of ['width', 'height', 'components', 'maxval', 'restartInterval', 't1', 't2', 't3', 'reset']) {
        if (field in options) assert.equal(decoded[field], options[field], field);
      }
      assert.equal(decoded.near, c.near ?? 0);
      if (c.components > 1) {
        const mode = typeof c.interleave === 'string' ? ['none', 'line', 'sample'].indexOf(c.interleave) : c.interleave;
        assert.equal(decoded.interleave, mode);
        assert.equal(decoded.scans, mode === 0 ? c.components : 1);
      }
      assert.equal(decoded.bitsPerSample, Math.max(2, Math.ceil(Math.log2(c.maxval + 1))));
      assert.equal(decoded.pixels.constructor, c.maxval > 255 ? Uint16Array : Uint8Array);
      assert.equal(decoded.pixels.length, pixels.length);
      const near = c.near ?? 0;
      const worst = decoded.pixels.reduce((most, v, i) => Math.max(most, Math.abs(v - pixels[i])), 0);
      assert.ok(worst <= near, `a sample is ${worst} off, more than NEAR ${near}`);
      if (near === 0) assert.equal(firstDifference(decoded.pixels, Uint16Array.from(pixels)), -1);
    });
  }
});

test('readHeader says what the stream says without decoding', () => {
  const stream = readFileSync(join(VECTORS, 'jls/astronaut_ilv1_e3_t9_9_9_r31.jls'));
  const header = jls.readHeader(stream);
  assert.deepEqual(
    { ...header, componentSizes: undefined },
    {
      width: 128, height: 96, components: 3, bitsPerSample: 8, maxval: 255, near: 3, interleave: 1, t1: 9, t2: 9,
      t3: 9, reset: 31, restartInterval: 0, scans: 1, subsampled: false, mappingTable: false, colorTransform: 0,
      componentSizes: undefined,
    });
  assert.deepEqual(header.componentSizes, Array(3).fill({ width: 128, height: 96 }));
  // Any view on the bytes will do.
  assert.equal(jls.readHeader(stream.buffer.slice(stream.byteOffset, stream.byteOffset + stream.length)).width, 128);
  assert.equal(jls.readHeader(new DataView(stream.buffer, stream.byteOffset, stream.length)).height, 96);
});

test('colour transforms are written on request and undone on decoding', () => {
  const rgb = smoothImage(20, 9, 3, 255);
  for (const colorTransform of [1, 2, 3]) {
    const stream = jls.encode(rgb, { width: 20, height: 9, components: 3, interleave: 'line', colorTransform });
    assert.equal(jls.readHeader(stream).colorTransform, colorTransform);
    assert.deepEqual(jls.decode(stream).pixels, rgb);
  }
  assert.throws(() => jls.encode(rgb, { width: 20, height: 9, components: 3, near: 1, colorTransform: 1 }),
    (error) => error.status === Status.INVALID_PARAMETER);
});

const grey = smoothImage(12, 8, 1, 255);
const greyStream = jls.encode(grey, { width: 12, height: 8, components: 1 });
const deepStream = jls.encode(smoothImage(12, 8, 1, 4095), { width: 12, height: 8, components: 1, maxval: 4095 });

test('decodeInto', async (t) => {
  await t.test('writes into a view and leaves the rest of its buffer alone', () => {
    const canvas = new Uint8Array(120).fill(7);
    const target = canvas.subarray(10, 106);
    const result = jls.decodeInto(greyStream, target);
    assert.equal(result.pixels, target);
    assert.equal(result.width, 12);
    assert.equal(firstDifference(target, grey), -1);
    assert.ok(canvas.subarray(0, 10).every((v) => v === 7) && canvas.subarray(106).every((v) => v === 7));
  });
  await t.test('widens 8-bit samples into a Uint16Array', () => {
    const target = jls.decodeInto(greyStream, new Uint16Array(96)).pixels;
    assert.equal(firstDifference(target, Uint16Array.from(grey)), -1);
  });
  await t.test('takes a Uint8ClampedArray', () => {
    assert.equal(firstDifference(jls.decodeInto(greyStream, new Uint8ClampedArray(96)).pixels, grey), -1);
  });
});

test('failures throw a JlsError with the status and the reason, and free what the call took', () => {
  const truncated = greyStream.subarray(0, 40);
  const cases = [
    ['garbage header', () => jls.readHeader(new Uint8Array([1, 2, 3, 4])), Status.INVALID_STREAM],
    ['empty stream', () => jls.decode(new Uint8Array(0)), Status.INVALID_STREAM],
    ['truncated stream', () => jls.decode(truncated), Status.INVALID_STREAM],
    ['stream as a string', () => jls.decode('jls'), Status.INVALID_ARGUMENT],
    ['over maxPixels', () => jls.decode(greyStream, { maxPixels: 95 }), Status.INVALID_PARAMETER, /exceeds the limit of 95 pixels/],
    ['over maxPixels into', () => jls.decodeInto(greyStream, new Uint8Array(96), { maxPixels: 95 }), Status.INVALID_PARAMETER],
    ['target too small', () => jls.decodeInto(greyStream, new Uint8Array(95)), Status.BUFFER_TOO_SMALL],
    ['target too narrow', () => jls.decodeInto(deepStream, new Uint8Array(96)), Status.INVALID_ARGUMENT],
    ['target of floats', () => jls.decodeInto(greyStream, new Float32Array(96)), Status.INVALID_ARGUMENT],
    ['no width', () => jls.encode(grey, { height: 8, components: 1 }), Status.INVALID_PARAMETER],
    ['fractional width', () => jls.encode(grey, { width: 2.5, height: 8, components: 1 }), Status.INVALID_ARGUMENT],
    ['unknown interleave', () => jls.encode(grey, { width: 4, height: 8, components: 3, interleave: 'diagonal' }),
      Status.INVALID_ARGUMENT],
    ['NEAR too large', () => jls.encode(grey, { width: 12, height: 8, components: 1, near: 256 }), Status.INVALID_PARAMETER],
    ['too few pixels', () => jls.encode(grey, { width: 12, height: 9, components: 1 }), Status.BUFFER_TOO_SMALL],
    ['sample above MAXVAL', () => jls.encode(grey, { width: 12, height: 8, components: 1, maxval: 15 }), Status.SAMPLE_RANGE],
    ['pixels of floats', () => jls.encode(new Float32Array(96), { width: 12, height: 8, components: 1 }), Status.INVALID_ARGUMENT],
  ];
  for (const [name, call, status, message = /./] of cases) {
    assert.throws(call, (error) => {
      assert.ok(error instanceof JlsError && error instanceof Error, name);
      assert.equal(error.status, status, `${name}: ${error.message}`);
      assert.equal(error.code, `JLS_ERROR_${Object.keys(Status)[status]}`);
      assert.match(error.message, message, name);
      return true;
    }, name);
    // The coder keeps its last message until the next call; nothing else stays.
    const before = jls.heapInUse();
    for (let i = 0; i < 100; ++i) assert.throws(call, JlsError);
    assert.equal(jls.heapInUse(), before, `${name}: heap`);
  }
});

test('10,000 decodes and encodes leave the heap as it was', () => {
  jls.decode(greyStream);
  const before = jls.heapInUse();
  for (let i = 0; i < 10000; ++i) {
    jls.decode(greyStream);
    jls.encode(grey, { width: 12, height: 8, components: 1 });
  }
  assert.equal(jls.heapInUse(), before);
});

test('instances are independent and can be given the module', async () => {
  const bytes = readFileSync(join(PACKAGE, 'jls.wasm'));
  const other = await createJls({ wasm: bytes });
  const compiled = await createJls({ wasm: await WebAssembly.compile(bytes) });
  const byPath = await createJls({ wasm: join(PACKAGE, 'jls-nosimd.wasm') });
  const byUrl = await createJls({ wasm: pathToFileURL(join(PACKAGE, 'jls.wasm')) });
  assert.equal(byPath.decode(greyStream).height, 8);
  assert.equal(byUrl.decode(greyStream).height, 8);
  assert.equal(other.decode(greyStream).width, 12);
  assert.equal(compiled.version, jls.version);
  assert.match(jls.version, /^\d+\.\d+\.\d+$/);
});
