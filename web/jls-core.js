// JPEG-LS coding in WebAssembly: the module's C exports wrapped in calls on typed arrays.
// Every call copies its input into the module's heap, codes there, copies the result out and
// frees what it took, also when it fails.

const STATUS_NAMES = [
  'OK', 'INVALID_ARGUMENT', 'INVALID_PARAMETER', 'SAMPLE_RANGE', 'BUFFER_TOO_SMALL',
  'INVALID_STREAM', 'UNSUPPORTED', 'LAYOUT', 'OUT_OF_MEMORY', 'INTERNAL',
];

/** The library's status codes by name. */
const Status = Object.freeze(Object.fromEntries(STATUS_NAMES.map((name, code) => [name, code])));

const INTERLEAVE_NAMES = ['none', 'line', 'sample'];

// The tool's default limit: a larger image is more likely an attack than a picture.
const DEFAULT_MAX_PIXELS = 2 ** 30;

class JlsError extends Error {
  constructor(status, message) {
    super(message);
    this.name = 'JlsError';
    /** The library's status code (a value of Status). */
    this.status = status;
    /** The status's name, such as 'JLS_ERROR_INVALID_STREAM'. */
    this.code = `JLS_ERROR_${STATUS_NAMES[status] ?? 'INTERNAL'}`;
  }
}

function invalidArgument(message) {
  return new JlsError(Status.INVALID_ARGUMENT, message);
}

// snake_case as the C structs name fields, camelCase as JavaScript does.
function camelCase(name) {
  return name.replace(/_([a-z0-9])/g, (_, letter) => letter.toUpperCase());
}

function asBytes(bytes) {
  if (bytes instanceof Uint8Array) return bytes;
  if (bytes instanceof ArrayBuffer) return new Uint8Array(bytes);
  if (ArrayBuffer.isView(bytes)) return new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  throw invalidArgument('the stream must be a Uint8Array, an ArrayBuffer or another ArrayBuffer view');
}

function asSamples(array, what) {
  if (array instanceof Uint8Array || array instanceof Uint8ClampedArray || array instanceof Uint16Array) return array;
  throw invalidArgument(`${what} must be a Uint8Array, a Uint8ClampedArray or a Uint16Array`);
}

function isNode() {
  return typeof process === 'object' && process !== null && typeof process.versions?.node === 'string';
}

async function compileWasm(source) {
  if (source instanceof WebAssembly.Module) return source;
  if (source instanceof ArrayBuffer || ArrayBuffer.isView(source)) return WebAssembly.compile(source);
  // In Node a file is read (fetch takes no file: URLs), named by a URL or a path; bundlers for
  // the browser are told to leave the import alone.
  const path = isNode() && typeof source === 'string' && !/^(file|https?):/.test(source);
  const url = path || source instanceof URL ? source : new URL(String(source), globalThis.location?.href);
  if (path || url.protocol === 'file:') {
    const { readFile } = await import(/* webpackIgnore: true */ /* @vite-ignore */ 'node:fs/promises');
    return WebAssembly.compile(await readFile(url));
  }
  const response = await fetch(url);
  if (!response.ok) throw new Error(`cannot load ${url}: HTTP ${response.status}`);
  if (WebAssembly.compileStreaming && response.headers.get('Content-Type') === 'application/wasm') {
    return WebAssembly.compileStreaming(response);
  }
  return WebAssembly.compile(await response.arrayBuffer());
}

// The module's imports: the two it calls today, and for anything a later toolchain adds, a
// function that says what was called instead of a link error that says nothing.
function importsFor(module) {
  const known = {
    env: {
      // Views on the memory are made afresh in every call, so growth needs nothing here.
      emscripten_notify_memory_growth() {},
    },
    wasi_snapshot_preview1: {
      proc_exit(code) {
        throw new Error(`the JPEG-LS module stopped with exit code ${code}`);
      },
    },
  };
  const imports = {};
  for (const { module: name, name: field, kind } of WebAssembly.Module.imports(module)) {
    imports[name] ??= {};
    const given = known[name]?.[field];
    if (given) imports[name][field] = given;
    else if (kind === 'function') imports[name][field] = () => { throw new Error(`the JPEG-LS module called ${name}.${field}`); };
  }
  return imports;
}

// The smallest module with a SIMD instruction, which engines without SIMD refuse.
const SIMD_PROBE = new Uint8Array([
  0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 22, 1, 20, 0, 253, 12,
  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 11,
]);

// `beside(name)` locates a file of the package.
async function instantiate(beside, options = {}) {
  const module = await compileWasm(options.wasm ?? beside(WebAssembly.validate(SIMD_PROBE) ? 'jls.wasm' : 'jls-nosimd.wasm'));
  const instance = await WebAssembly.instantiate(module, importsFor(module));
  const wasm = instance.exports;
  wasm._initialize?.();
  // Addresses come back as signed 32-bit numbers; the memory may grow past 2 GB.
  const unsigned = (address) => address >>> 0;
  const bytesAt = (address, length) => new Uint8Array(wasm.memory.buffer, address, length);
  const textAt = (signed) => {
    const heap = new Uint8Array(wasm.memory.buffer);
    const start = unsigned(signed);
    let end = start;
    while (heap[end] !== 0) ++end;
    return new TextDecoder().decode(heap.subarray(start, end));
  };
  const check = (status) => {
    if (status !== Status.OK) throw new JlsError(status, textAt(wasm.jlsw_message()));
  };
  check(wasm.jlsw_start());

  const infoNames = textAt(wasm.jlsw_info_names()).split(',').filter(Boolean);
  const paramsNames = textAt(wasm.jlsw_params_names()).split(',').filter(Boolean);
  const flags = new Set(['subsampled', 'mapping_table']);

  // Memory of the module, freed whatever happens in `use`.
  const withBlock = (size, use) => {
    const block = size < 2 ** 32 ? unsigned(wasm.jlsw_malloc(Math.max(size, 1))) : 0;
    if (!block) throw new JlsError(Status.OUT_OF_MEMORY, `no memory for ${size} bytes`);
    try {
      return use(block);
    } finally {
      wasm.jlsw_free(block);
    }
  };
  const withStream = (bytes, use) => {
    const stream = asBytes(bytes);
    return withBlock(stream.length, (address) => {
      bytesAt(address, stream.length).set(stream);
      return use(address, stream.length);
    });
  };

  const headerAt = (address, length) => {
    check(wasm.jlsw_read_header(address, length));
    // The header's fields, then each component's width and height.
    const fields = new Uint32Array(wasm.memory.buffer, unsigned(wasm.jlsw_fields()));
    const header = {};
    infoNames.forEach((name, i) => {
      header[camelCase(name)] = flags.has(name) ? fields[i] !== 0 : fields[i];
    });
    header.componentSizes = Array.from({ length: header.components }, (_, c) => ({
      width: fields[infoNames.length + 2 * c],
      height: fields[infoNames.length + 2 * c + 1],
    }));
    return header;
  };

  const checkPixels = (header, options) => {
    const limit = options?.maxPixels ?? DEFAULT_MAX_PIXELS;
    if (header.width * header.height > limit) {
      throw new JlsError(Status.INVALID_PARAMETER,
        `image of ${header.width} x ${header.height} pixels exceeds the limit of ${limit} pixels`);
    }
  };

  const decodedSize = (sampleBytes, planar) => {
    const size = wasm.jlsw_decoded_size(sampleBytes, planar ? 1 : 0);
    if (size < 0) check(-size);
    return size;
  };

  // Decodes the stream at `address` into a block of the module's and hands it to `take`.
  const decodeAt = (address, length, sampleBytes, planar, take) => {
    const size = decodedSize(sampleBytes, planar);
    return withBlock(size, (pixels) => {
      check(wasm.jlsw_decode(address, length, sampleBytes, planar ? 1 : 0, pixels, size));
      return take(pixels, size);
    });
  };

  // 16-bit samples are in the module's byte order, little-endian, as typed arrays on every
  // host that runs WebAssembly.
  const copySamples = (header, address, size) => (header.bitsPerSample <= 8
    ? bytesAt(address, size).slice()
    : new Uint16Array(wasm.memory.buffer, address, size / 2).slice());

  const sampleBytesOf = (header) => (header.bitsPerSample > 8 ? 2 : 1);

  return {
    JlsError,
    Status,
    /** The library's version, "MAJOR.MINOR.PATCH". */
    version: textAt(wasm.jlsw_version()),

    readHeader(bytes) {
      return withStream(bytes, headerAt);
    },

    decode(bytes, options) {
      return withStream(bytes, (address, length) => {
        const header = headerAt(address, length);
        checkPixels(header, options);
        return decodeAt(address, length, sampleBytesOf(header), false, (pixels, size) => ({
          ...header, pixels: copySamples(header, pixels, size),
        }));
      });
    },

    decodeInto(bytes, target, options) {
      asSamples(target, 'the target');
      return withStream(bytes, (address, length) => {
        const header = headerAt(address, length);
        checkPixels(header, options);
        const sampleBytes = target.BYTES_PER_ELEMENT;
        const size = decodedSize(sampleBytes, false);
        if (target.byteLength < size) {
          throw new JlsError(Status.BUFFER_TOO_SMALL,
            `the target holds ${target.length} samples; the image has ${size / sampleBytes}`);
        }
        return decodeAt(address, length, sampleBytes, false, (pixels) => {
          new Uint8Array(target.buffer, target.byteOffset, size).set(bytesAt(pixels, size));
          return { ...header, pixels: target };
        });
      });
    },

    decodePlanes(bytes, options) {
      return withStream(bytes, (address, length) => {
        const header = headerAt(address, length);
        checkPixels(header, options);
        return decodeAt(address, length, sampleBytesOf(header), true, (pixels, size) => {
          const all = copySamples(header, pixels, size);
          let start = 0;
          const planes = header.componentSizes.map(({ width, height }) => {
            start += width * height;
            return { width, height, pixels: all.subarray(start - width * height, start) };
          });
          return { ...header, planes };
        });
      });
    },

    encode(pixels, options = {}) {
      asSamples(pixels, 'the pixels');
      const values = paramsNames.map((name) => {
        let value = options[camelCase(name)] ?? 0;
        if (name === 'interleave' && typeof value === 'string') {
          value = INTERLEAVE_NAMES.indexOf(value);
          if (value < 0) throw invalidArgument(`interleave must be one of ${INTERLEAVE_NAMES.join(', ')}`);
        }
        if (!Number.isInteger(value) || value < -(2 ** 31) || value >= 2 ** 32) {
          throw invalidArgument(`${camelCase(name)} must be an integer`);
        }
        return value | 0;
      });
      return withBlock(4 * values.length, (params) => {
        new Int32Array(wasm.memory.buffer, params, values.length).set(values);
        return withBlock(pixels.byteLength, (samples) => {
          bytesAt(samples, pixels.byteLength).set(new Uint8Array(pixels.buffer, pixels.byteOffset, pixels.byteLength));
          try {
            check(wasm.jlsw_encode(params, samples, pixels.byteLength, pixels.BYTES_PER_ELEMENT));
            return bytesAt(unsigned(wasm.jlsw_stream()), unsigned(wasm.jlsw_stream_size())).slice();
          } finally {
            wasm.jlsw_release();
          }
        });
      });
    },

    /** Bytes of the module's heap in use: the same before and after any call. */
    heapInUse() {
      return unsigned(wasm.jlsw_heap_in_use());
    },
  };
}
