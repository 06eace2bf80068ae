"""numcodecs codec: Zarr chunks coded as JPEG-LS streams.

    import zarr
    from jls.numcodecs import JpegLs
    z = zarr.open("slide.zarr", "w", shape=(8192, 8192), chunks=(1024, 1024), dtype="u2",
                  compressor=JpegLs(maxval=4095))

The codec is registered as "jpegls" through the `numcodecs.codecs` entry point, so that Zarr
reads such arrays, in any process, without importing jls first.
"""
from __future__ import annotations

from typing import Any, Dict, Optional, Sequence

import numpy as np
from numcodecs.abc import Codec
from numcodecs.compat import ensure_contiguous_ndarray, ensure_ndarray, ndarray_copy
from numcodecs.registry import register_codec

import jls


class JpegLs(Codec):
    """Codes each chunk as one JPEG-LS image.

    Chunks are (H, W) grey images, (H, W, C) images of C components, or (1, H, W) planes of a
    stack chunked one plane at a time; their dtype is uint8 or uint16. The parameters are those
    of jls.encode: `maxval` declares fewer bits than the dtype holds (12-bit samples in uint16,
    say); `threads` only sets how many threads code each chunk, and is not part of the data.
    """

    codec_id = "jpegls"

    def __init__(self, near: int = 0, interleave: str = "line", maxval: Optional[int] = None,
                 thresholds: Optional[Sequence[int]] = None, reset: Optional[int] = None,
                 threads: Optional[int] = None):
        self.near = near
        self.interleave = interleave
        self.maxval = maxval
        # A list, as the configuration comes back from JSON.
        self.thresholds = None if thresholds is None else [int(t) for t in thresholds]
        self.reset = reset
        self.threads = threads

    def encode(self, buf: Any) -> bytes:
        samples = ensure_ndarray(buf)
        if samples.dtype not in (np.uint8, np.uint16):
            raise TypeError(f"the jpegls codec codes uint8 or uint16 chunks, not {samples.dtype}")
        if samples.ndim == 3 and samples.shape[0] == 1:
            samples = samples[0]
        elif samples.ndim not in (2, 3):
            raise ValueError(f"the jpegls codec codes chunks of shape (H, W), (H, W, C) or (1, H, W), "
                             f"not {samples.shape}")
        return jls.encode(samples, near=self.near, interleave=self.interleave, maxval=self.maxval,
                          thresholds=self.thresholds, reset=self.reset, threads=self.threads)

    def decode(self, buf: Any, out: Any = None) -> np.ndarray:
        stream = ensure_contiguous_ndarray(buf)
        if out is None:
            return jls.decode(stream, threads=self.threads)
        header = jls.read_header(stream)
        out = ensure_ndarray(out)
        if (out.flags.c_contiguous and out.size == int(np.prod(header.shape))
                and out.dtype in (np.uint8, np.uint16)):
            # Zarr hands the chunk's place in the whole array: decoded in place.
            jls.decode_into(stream, out.reshape(header.shape), threads=self.threads)
            return out
        return ndarray_copy(jls.decode(stream, threads=self.threads), out)

    def get_config(self) -> Dict[str, Any]:
        return {"id": self.codec_id, "near": self.near, "interleave": self.interleave,
                "maxval": self.maxval, "thresholds": self.thresholds, "reset": self.reset,
                "threads": self.threads}


# Where numcodecs cannot read entry points (they need the entrypoints package), importing this
# module is enough.
register_codec(JpegLs)
