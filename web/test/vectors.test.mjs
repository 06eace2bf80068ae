// Every reference stream decodes to its expected samples, and the encoder writes again the
// streams it must reproduce byte for byte.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { VECTORS, firstDifference, loadPackage, manifest, readPnm } from './support.mjs';

const { createJls, Status } = await loadPackage();
const jls = await createJls();

function assertSamples(actual, expected, what) {
  assert.equal(actual.constructor, expected.constructor, `${what}: sample type`);
  const at = firstDifference(actual, expected);
  assert.equal(at, -1, `${what}: sample ${at} is ${actual[at]}, expected ${expected[at]}`);
}

const interleaves = { '-': 'none', 0: 'none', 1: 'line', 2: 'sample' };

for (const c of manifest(join(VECTORS, 'MANIFEST.tsv'))) {
  test(`vector ${c.name}`, () => {
    const stream = readFileSync(join(VECTORS, 'jls', `${c.name}.jls`));
    const expected = readPnm(join(VECTORS, 'expected', `${c.name}${c.source.slice(-4)}`));
    const header = jls.readHeader(stream);
    assert.equal(header.maxval, expected.maxval);
    assert.equal(header.near, Number(c.near));
    const decoded = jls.decode(stream);
    assert.deepEqual([decoded.width, decoded.height, decoded.components], [expected.width, expected.height, expected.components]);
    assertSamples(decoded.pixels, expected.pixels, c.name);
    if (c.same_bytes === '1') {
      const source = readPnm(join(VECTORS, 'src', c.source));
      const again = jls.encode(source.pixels, {
        width: source.width, height: source.height, components: source.components, maxval: expected.maxval,
        near: Number(c.near), interleave: interleaves[c.ilv], t1: Number(c.t1), t2: Number(c.t2), t3: Number(c.t3),
        reset: Number(c.reset),
      });
      assert.ok(Buffer.from(again).equals(stream), `${c.name}: the encoder wrote other bytes`);
    }
  });
}

const FOREIGN = join(VECTORS, 'foreign');
for (const c of manifest(join(FOREIGN, 'MANIFEST.tsv'))) {
  test(`foreign vector ${c.name}`, () => {
    const stream = readFileSync(join(FOREIGN, 'jls', `${c.name}.jls`));
    const expected = c.expected.split(',').map((name) => readPnm(join(FOREIGN, 'expected', name)));
    const { planes, subsampled } = jls.decodePlanes(stream);
    const wanted = expected.length === 1 && expected[0].components > 1
      ? [0, 1, 2].map((k) => ({ ...expected[0], pixels: expected[0].pixels.filter((_, i) => i % 3 === k) }))
      : expected;
    assert.equal(planes.length, wanted.length);
    planes.forEach((plane, k) => {
      assert.deepEqual([plane.width, plane.height], [wanted[k].width, wanted[k].height], `${c.name} plane ${k}`);
      assertSamples(plane.pixels, wanted[k].pixels, `${c.name} plane ${k}`);
    });
    if (subsampled) {
      // Subsampled components do not make whole pixels: only planes hold them.
      assert.throws(() => jls.decode(stream), (error) => error.status === Status.LAYOUT);
    } else {
      assertSamples(jls.decode(stream).pixels, expected[0].pixels, c.name);
    }
  });
}

// Streams as other software writes them: fill bytes, heights in a DNL segment, oversize
// dimensions, colour transforms.
const FIELD = join(VECTORS, 'field');
const fieldCases = existsSync(join(FIELD, 'MANIFEST.tsv')) ? manifest(join(FIELD, 'MANIFEST.tsv')) : [];
if (fieldCases.length === 0) test('field vectors', { skip: `no ${FIELD}` }, () => {});
for (const c of fieldCases) {
  test(`field vector ${c.name}`, () => {
    const expected = readPnm(join(FIELD, 'expected', c.expected));
    const decoded = jls.decode(readFileSync(join(FIELD, 'jls', `${c.name}.jls`)));
    assert.deepEqual([decoded.width, decoded.height, decoded.components], [expected.width, expected.height, expected.components]);
    assertSamples(decoded.pixels, expected.pixels, c.name);
  });
}
