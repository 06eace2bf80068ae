/** JPEG-LS (ITU-T T.87) encoding and decoding in WebAssembly. */

/** The library's status codes. */
export declare const Status: Readonly<{
  OK: 0;
  INVALID_ARGUMENT: 1;
  INVALID_PARAMETER: 2;
  SAMPLE_RANGE: 3;
  BUFFER_TOO_SMALL: 4;
  INVALID_STREAM: 5;
  UNSUPPORTED: 6;
  LAYOUT: 7;
  OUT_OF_MEMORY: 8;
  INTERNAL: 9;
}>;

/** What every call throws when it fails. */
export declare class JlsError extends Error {
  readonly name: 'JlsError';
  /** The library's status code. */
  readonly status: number;
  /** The status's name, such as 'JLS_ERROR_INVALID_STREAM'. */
  readonly code: string;
}

/** 0: plane by plane, 1: line interleaved, 2: sample interleaved. */
export type Interleave = 0 | 1 | 2;

/** What a stream's headers say. */
export interface JlsHeader {
  width: number;
  height: number;
  components: number;
  bitsPerSample: number;
  maxval: number;
  /** 0 for lossless streams. */
  near: number;
  interleave: Interleave;
  /** The thresholds and RESET in force, defaults filled in. */
  t1: number;
  t2: number;
  t3: number;
  reset: number;
  /** Rows between restart markers; 0: none. */
  restartInterval: number;
  scans: number;
  /** True when the components' sampling factors differ: decode with decodePlanes. */
  subsampled: boolean;
  mappingTable: boolean;
  /** The colour transform (1, 2 or 3) the samples were coded through, undone on decoding; 0: none. */
  colorTransform: number;
  /** Each component's size: the image's, or smaller for subsampled components. */
  componentSizes: { width: number; height: number }[];
}

export interface DecodeOptions {
  /** Images of more pixels (width × height) are refused; default 2^30. */
  maxPixels?: number;
}

export type Samples = Uint8Array | Uint8ClampedArray | Uint16Array;

export interface DecodedImage extends JlsHeader {
  /** Interleaved samples (a pixel's components together), rows top to bottom: Uint8Array up
      to 8 bits per sample, else Uint16Array. */
  pixels: Uint8Array | Uint16Array;
}

export interface DecodedPlanes extends JlsHeader {
  /** One plane per component, in frame order, each at its own size. */
  planes: { width: number; height: number; pixels: Uint8Array | Uint16Array }[];
}

export interface EncodeOptions {
  width: number;
  height: number;
  components: number;
  /** Default: 255 for 8-bit arrays, 65535 for Uint16Array. */
  maxval?: number;
  /** 0 (the default): lossless; up to 255. */
  near?: number;
  /** How the stream codes several components; ignored for one. Default 'none'. */
  interleave?: Interleave | 'none' | 'line' | 'sample';
  /** 0 or absent: the default thresholds and RESET. */
  t1?: number;
  t2?: number;
  t3?: number;
  reset?: number;
  /** Rows between restart markers; 0 or absent: none. */
  restartInterval?: number;
  /** 1, 2 or 3: code RGB through that colour transform (lossless only; only some decoders read
      such streams); 0 or absent: none. */
  colorTransform?: number;
}

export interface Jls {
  /** The library's version, "MAJOR.MINOR.PATCH". */
  readonly version: string;
  readonly JlsError: typeof JlsError;
  readonly Status: typeof Status;
  /** Reads the headers up to the first scan without decoding the image. */
  readHeader(bytes: BufferSource): JlsHeader;
  /** Decodes a whole stream into a new array. */
  decode(bytes: BufferSource, options?: DecodeOptions): DecodedImage;
  /** Decodes into the start of `target`, whose type sets the sample size: 8-bit images may go
      into a Uint16Array, deeper ones need one. Returns the header with `pixels: target`. */
  decodeInto<T extends Samples>(bytes: BufferSource, target: T, options?: DecodeOptions): JlsHeader & { pixels: T };
  /** Decodes into one array per component: the only way to decode subsampled images. */
  decodePlanes(bytes: BufferSource, options?: DecodeOptions): DecodedPlanes;
  /** Encodes interleaved samples (a pixel's components together), rows top to bottom. */
  encode(pixels: Samples, options: EncodeOptions): Uint8Array;
  /** Bytes of the module's heap in use: the same before and after any call. */
  heapInUse(): number;
}

export interface CreateOptions {
  /** The module: its URL, its bytes or a compiled WebAssembly.Module. Default: the jls.wasm
      beside jls.js. */
  wasm?: string | URL | BufferSource | WebAssembly.Module;
}

/** Loads the WebAssembly module; each call makes an independent instance. */
declare function createJls(options?: CreateOptions): Promise<Jls>;
export default createJls;
export { createJls };
