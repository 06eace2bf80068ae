"""pydicom pixel-data handler: after `import jls.dicom`, `ds.pixel_array` decodes the JPEG-LS
Lossless (1.2.840.10008.1.2.4.80) and Near-Lossless (1.2.840.10008.1.2.4.81) transfer syntaxes,
single- and multi-frame, with no other JPEG-LS package. `ds.convert_pixel_data("jls")` picks
this handler by name. `jls.dicom.compress(ds, near=0)` writes them.

Signed images (Pixel Representation 1) are returned as pydicom's other handlers return them:
the stream's Bits Stored-bit two's-complement samples sign-extended into int8 or int16.
"""
from __future__ import annotations

import sys
from typing import Any

import numpy as np
import pydicom.config
import pydicom.uid
from pydicom.dataset import Dataset
from pydicom.encaps import encapsulate, generate_pixel_data_frame
from pydicom.multival import MultiValue
from pydicom.pixel_data_handlers.util import get_nr_frames, pixel_dtype

import jls

HANDLER_NAME = "JPEG-LS (jls)"
DEPENDENCIES = {"numpy": ("http://www.numpy.org/", "NumPy")}
SUPPORTED_TRANSFER_SYNTAXES = [pydicom.uid.JPEGLSLossless, pydicom.uid.JPEGLSNearLossless]


def is_available():
    """Return True: the handler needs only NumPy and the jls module."""
    return True


def supports_transfer_syntax(transfer_syntax):
    """Return True for the two JPEG-LS transfer syntaxes."""
    return transfer_syntax in SUPPORTED_TRANSFER_SYNTAXES


def needs_to_convert_to_RGB(ds):
    """Return False: JPEG-LS streams carry no colour transform to undo."""
    return False


def should_change_PhotometricInterpretation_to_RGB(ds):
    """Return False: the Photometric Interpretation stays as the dataset gives it."""
    return False


def get_pixeldata(ds):
    """Return the dataset's Pixel Data decoded as a 1D array of pydicom's dtype for it,
    frames one after the other, each frame's samples pixel by pixel (Planar Configuration 0).

    Raises NotImplementedError for other transfer syntaxes or Bits Allocated, AttributeError
    when an Image Pixel element is missing, ValueError (jls.Error for the stream's own
    faults) when the frames do not match the dataset.
    """
    transfer_syntax = ds.file_meta.TransferSyntaxUID
    if transfer_syntax not in SUPPORTED_TRANSFER_SYNTAXES:
        raise NotImplementedError(
            f"the JPEG-LS pixel data handler does not decode transfer syntax {transfer_syntax}")
    required = ["PixelData", "BitsAllocated", "BitsStored", "Rows", "Columns",
                "PixelRepresentation", "SamplesPerPixel"]
    missing = [name for name in required if name not in ds]
    if missing:
        raise AttributeError("Unable to convert the pixel data as the following required "
                             "elements are missing from the dataset: " + ", ".join(missing))
    if ds.BitsAllocated not in (8, 16):
        raise NotImplementedError(
            f"JPEG-LS pixel data with Bits Allocated {ds.BitsAllocated} is not supported")

    frames = get_nr_frames(ds)
    rows, columns, samples = ds.Rows, ds.Columns, ds.SamplesPerPixel
    # Every frame's header is checked against the dataset before the frames' memory is taken:
    # a dataset may claim more frames, or larger ones, than its Pixel Data holds.
    streams = []
    for index, stream in enumerate(generate_pixel_data_frame(ds.PixelData, frames)):
        if index >= frames:
            break
        header = jls.read_header(stream)
        if (header.height, header.width, header.components) != (rows, columns, samples):
            raise ValueError(
                f"frame {index + 1} is {header.width} x {header.height} x {header.components}, the "
                f"dataset says {columns} x {rows} x {samples}")
        streams.append(stream)
    if len(streams) != frames:
        raise ValueError(f"the Pixel Data holds {len(streams)} frames, the dataset says {frames}")

    dtype = pixel_dtype(ds)
    unsigned = np.dtype(f"u{dtype.itemsize}")
    pixels = np.empty(frames * rows * columns * samples, unsigned)
    frame_shape = (rows, columns, samples) if samples > 1 else (rows, columns)
    by_frame = pixels.reshape((frames,) + frame_shape)
    for index, stream in enumerate(streams):
        jls.decode_into(stream, by_frame[index])

    if ds.PixelRepresentation == 1:
        _sign_extend(pixels, ds.BitsStored)
    return pixels.view(dtype)


def _sign_extend(pixels, bits_stored):
    """Turns `bits_stored`-bit two's-complement samples into full-width ones, in place."""
    width = 8 * pixels.itemsize
    if bits_stored >= width:
        return
    kind = pixels.dtype.type
    sign = kind(1 << (bits_stored - 1))
    np.bitwise_and(pixels, kind((1 << bits_stored) - 1), out=pixels)
    np.bitwise_xor(pixels, sign, out=pixels)
    np.subtract(pixels, sign, out=pixels)


# Photometric Interpretations whose samples JPEG-LS codes as they are: no colour transform, and
# no subsampled colour (DICOM's YBR_*_422/420 are refused).
COMPRESSIBLE_PHOTOMETRIC = ("MONOCHROME1", "MONOCHROME2", "PALETTE COLOR", "RGB", "YBR_FULL")
# Lossy Image Compression Method's defined term for JPEG-LS near-lossless.
LOSSY_METHOD = "ISO_14495_1"


def compress(ds: Dataset, near: int = 0, **params: Any) -> Dataset:
    """Encodes every frame of an uncompressed dataset's Pixel Data as JPEG-LS, in place, and
    returns the dataset.

    1 or 3 samples per pixel, Bits Allocated 8 or 16, signed or unsigned, any number of frames.
    Each frame is one fragment, found through the Basic Offset Table. The Transfer Syntax UID
    becomes JPEG-LS Lossless for near 0 and JPEG-LS Near-Lossless otherwise; Planar Configuration
    becomes 0, as JPEG-LS codes the interleave itself. For near > 0, Lossy Image Compression is
    set to "01" and this compression's ratio and method are added to those already recorded; a
    dataset stored as a new instance then needs a new SOP Instance UID, which is the caller's to
    give. Signed samples are coded as their Bits Stored-bit two's-complement pattern. `params`
    are jls.encode's (interleave, thresholds, reset, restart, threads).

    Raises NotImplementedError for compressed transfer syntaxes and for images JPEG-LS does not
    code this way, jls.Error when the encoder refuses the parameters.
    """
    transfer_syntax = ds.file_meta.TransferSyntaxUID
    if transfer_syntax.is_compressed:
        raise NotImplementedError(f"the dataset is already compressed ({transfer_syntax.name}): "
                                  "decompress it first")
    samples, allocated, stored = ds.SamplesPerPixel, ds.BitsAllocated, ds.BitsStored
    if samples not in (1, 3):
        raise NotImplementedError(f"JPEG-LS datasets have 1 or 3 samples per pixel, not {samples}")
    if allocated not in (8, 16) or not 1 <= stored <= allocated or ds.HighBit != stored - 1:
        raise NotImplementedError(f"Bits Allocated {allocated}, Bits Stored {stored} and High Bit "
                                  f"{ds.HighBit} cannot be coded: JPEG-LS needs Bits Allocated 8 "
                                  "or 16 and High Bit one below Bits Stored")
    if ds.PhotometricInterpretation not in COMPRESSIBLE_PHOTOMETRIC:
        raise NotImplementedError(f"Photometric Interpretation {ds.PhotometricInterpretation} "
                                  "cannot be coded as JPEG-LS: convert it to RGB first")

    frames = get_nr_frames(ds)
    frame_shape = (ds.Rows, ds.Columns) + ((samples,) if samples > 1 else ())
    pixels = ds.pixel_array.reshape((frames,) + frame_shape)
    # Bits above High Bit are no part of a sample; what remains of a signed one is its pattern.
    maxval = (1 << stored) - 1
    patterns = np.bitwise_and(pixels.view(pixels.dtype.str.replace("i", "u")), maxval)
    streams = [jls.encode(frame, near=near, maxval=maxval, **params) for frame in patterns]

    ds.PixelData = encapsulate(streams)
    ds["PixelData"].VR = "OB"
    ds["PixelData"].is_undefined_length = True
    ds.file_meta.TransferSyntaxUID = (pydicom.uid.JPEGLSNearLossless if near
                                      else pydicom.uid.JPEGLSLossless)
    ds.is_little_endian, ds.is_implicit_VR = True, False
    if samples > 1:
        ds.PlanarConfiguration = 0
    if near:
        ratio = pixels.size * (allocated // 8) / sum(len(stream) for stream in streams)
        ds.LossyImageCompression = "01"
        ds.LossyImageCompressionRatio = _values(ds, "LossyImageCompressionRatio") + [f"{ratio:.2f}"]
        ds.LossyImageCompressionMethod = _values(ds, "LossyImageCompressionMethod") + [LOSSY_METHOD]
    return ds


def _values(ds, keyword):
    """The values of a multi-valued element, [] when it is absent."""
    value = ds.get(keyword)
    if value is None or value == "":
        return []
    return list(value) if isinstance(value, MultiValue) else [value]


_handler = sys.modules[__name__]
if _handler not in pydicom.config.pixel_data_handlers:
    # First, ahead of handlers that need another JPEG-LS package.
    pydicom.config.pixel_data_handlers.insert(0, _handler)
pydicom.config.jls_handler = _handler
