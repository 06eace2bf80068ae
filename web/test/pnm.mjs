// Binary PGM (P5) and PPM (P6) images as the tests and the benchmark need them.
import { readFileSync } from 'node:fs';

/** { width, height, components, maxval, pixels }: Uint8Array samples up to MAXVAL 255, else
    Uint16Array (the file's big-endian samples in the host's order). */
export function readPnm(path) {
  const data = readFileSync(path);
  const fields = [];
  let pos = 0;
  while (fields.length < 4) {
    while (/\s/.test(String.fromCharCode(data[pos]))) ++pos;
    if (data[pos] === 0x23) {
      pos = data.indexOf(0x0a, pos);
      continue;
    }
    const start = pos;
    while (!/\s/.test(String.fromCharCode(data[pos]))) ++pos;
    fields.push(data.toString('latin1', start, pos));
  }
  ++pos;
  const [magic, width, height, maxval] = [fields[0], +fields[1], +fields[2], +fields[3]];
  const components = magic === 'P6' ? 3 : 1;
  const count = width * height * components;
  let pixels;
  if (maxval > 255) {
    pixels = new Uint16Array(count);
    for (let i = 0; i < count; ++i) pixels[i] = data.readUInt16BE(pos + 2 * i);
  } else {
    pixels = new Uint8Array(data.subarray(pos, pos + count));
  }
  return { width, height, components, maxval, pixels };
}
