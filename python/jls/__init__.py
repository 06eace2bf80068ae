"""JPEG-LS coding of NumPy arrays over libjls.

    import jls
    stream = jls.encode(array, near=0)    # uint8 or uint16, shape (H, W) or (H, W, C)
    array = jls.decode(stream)
    header = jls.read_header(stream)      # width, height, components, maxval, near, ...

Failures raise jls.Error, a ValueError whose `code` is a jls.Status and `message` the codec's
reason. `import jls.pillow` adds the format to Pillow; `import jls.dicom` adds a pixel-data
handler for the JPEG-LS transfer syntaxes to pydicom and `jls.dicom.compress` writes them;
`jls.numcodecs.JpegLs` is the codec "jpegls" for Zarr.
"""
from __future__ import annotations

import enum
from typing import List, Optional, Sequence, Tuple, Union

import numpy as np

from . import _jls
from ._jls import Component, Error, Header

# What a stream may be given as: any C-contiguous buffer of its bytes.
Buffer = Union[bytes, bytearray, memoryview, np.ndarray]


class Status(enum.IntEnum):
    """The library's status codes, as jls.Error.code carries them."""
    OK = 0
    INVALID_ARGUMENT = 1
    INVALID_PARAMETER = 2
    SAMPLE_RANGE = 3
    BUFFER_TOO_SMALL = 4
    INVALID_STREAM = 5
    UNSUPPORTED = 6
    LAYOUT = 7
    OUT_OF_MEMORY = 8
    INTERNAL = 9
    TOO_LARGE = 10


_jls._set_status_type(Status)


def encode(array: np.ndarray, near: int = 0, interleave: str = "line", maxval: Optional[int] = None,
           thresholds: Optional[Sequence[int]] = None, reset: Optional[int] = None, restart: int = 0,
           threads: Optional[int] = None, color_transform: int = 0, bits: Optional[int] = None) -> bytes:
    """Encodes an array of shape (H, W) or (H, W, C), any strides, into a JPEG-LS stream.

    Samples are uint8 or uint16, or int8 or int16 with `maxval` or `bits`: signed samples are
    coded as their `bits`-bit two's-complement pattern, as DICOM codes them, and decode to that
    pattern. near: 0 lossless, else the largest error per sample. interleave: "none", "line" or
    "sample" (ignored for one component). maxval: largest sample value, by default 255 for 8-bit
    and 65535 for 16-bit samples; bits: the same as maxval 2**bits - 1. thresholds: (T1, T2, T3)
    or None for the defaults. reset: RESET or None for 64. restart: rows between restart markers,
    0 for none. threads: a positive int, or None for one; more than one codes horizontal stripes
    side by side, separated by restart markers (every `restart` rows when given).
    color_transform: 1, 2 or 3 codes an RGB image through that colour transform, 10-30%
    smaller, lossless only; only some decoders read such streams (this one undoes it). Raises
    jls.Error.
    """
    array, maxval = _unsigned_samples(array, maxval, bits)
    return _jls.encode(array, near=near, interleave=interleave, maxval=maxval, thresholds=thresholds,
                       reset=reset, restart=restart, threads=threads, color_transform=color_transform)


def decode(data: Buffer, threads: Optional[int] = None, max_pixels: Optional[int] = 2**30) -> np.ndarray:
    """Decodes a JPEG-LS stream into a new array of shape (H, W) or (H, W, C), uint8 up to 8
    bits per sample and uint16 above.

    data: bytes, bytearray, memoryview or a NumPy byte array. threads: a positive int, or None
    for the CPUs the process may use; restart intervals and plane-by-plane scans are decoded side
    by side, the samples the same whatever the count. The GIL is released while decoding.
    max_pixels: the most pixels (width x height) to accept, None for no limit; a larger image is
    refused with jls.Status.TOO_LARGE before its array is made, as a stream of a few kilobytes
    may declare gigabytes of samples. Raises jls.Error.
    """
    return _jls.decode(data, threads=threads, max_pixels=max_pixels)


def decode_into(data: Buffer, out: np.ndarray, threads: Optional[int] = None) -> np.ndarray:
    """Decodes into the caller's writable uint8 or uint16 array of the image's shape, any strides
    (uint16 also takes images of 8 bits or fewer), and returns it. Raises jls.Error."""
    return _jls.decode_into(data, out, threads=threads)


def decode_planes(data: Buffer, threads: Optional[int] = None,
                  max_pixels: Optional[int] = 2**30) -> List[np.ndarray]:
    """Decodes each component into its own (h, w) array at its own size; the only way to decode
    images whose components have different sampling factors. max_pixels as for decode. Raises
    jls.Error."""
    return _jls.decode_planes(data, threads=threads, max_pixels=max_pixels)


def read_header(data: Buffer) -> Header:
    """Reads the stream's headers without decoding. Raises jls.Error."""
    return _jls.read_header(data)


def library_version() -> str:
    """The libjls version in use."""
    return _jls.library_version()


def _unsigned_samples(array: np.ndarray, maxval: Optional[int],
                      bits: Optional[int]) -> Tuple[np.ndarray, Optional[int]]:
    """The samples and MAXVAL the library codes: signed samples become their two's-complement
    pattern of MAXVAL's bits. Other arrays pass unchanged for the extension to check."""
    if bits is not None:
        if isinstance(bits, bool) or not isinstance(bits, int):
            raise TypeError("bits must be an int")
        if maxval is not None:
            _jls._fail(Status.INVALID_ARGUMENT, "give maxval or bits, not both")
        if not 1 <= bits <= 16:
            _jls._fail(Status.INVALID_PARAMETER, f"bits must be between 1 and 16, got {bits}")
        maxval = (1 << bits) - 1
    dtype = getattr(array, "dtype", None)
    if dtype is None or dtype.kind != "i" or dtype.itemsize not in (1, 2):
        return array, maxval
    if maxval is None:
        raise TypeError(f"{dtype} samples need maxval or bits: they are coded as their "
                        "two's-complement pattern of that many bits")
    if isinstance(maxval, bool) or not isinstance(maxval, int):
        raise TypeError("maxval must be an int")
    width = maxval.bit_length()
    if maxval != (1 << width) - 1 or width > 8 * dtype.itemsize:
        _jls._fail(Status.INVALID_PARAMETER, f"signed samples need a MAXVAL of 2**bits - 1 with bits "
                                             f"from 1 to {8 * dtype.itemsize}, got {maxval}")
    low, high = -(1 << (width - 1)), (1 << (width - 1)) - 1
    if array.size:
        least, most = int(array.min()), int(array.max())
        if least < low or most > high:
            _jls._fail(Status.SAMPLE_RANGE, f"sample {least if least < low else most} is outside "
                                            f"the {width}-bit range [{low}..{high}]")
    pattern = array.view(dtype.str.replace("i", "u"))
    return np.bitwise_and(pattern, maxval, dtype=pattern.dtype.newbyteorder("=")), maxval


__version__ = library_version()
__all__ = ["Buffer", "Component", "Error", "Header", "Status", "decode", "decode_into", "decode_planes",
           "encode", "library_version", "read_header"]
