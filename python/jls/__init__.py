"""JPEG-LS coding of NumPy arrays over libjls.

    import jls
    stream = jls.encode(array, near=0)    # uint8 or uint16, shape (H, W) or (H, W, C)
    array = jls.decode(stream)
    header = jls.read_header(stream)      # width, height, components, maxval, near, ...

Failures raise jls.Error, a ValueError whose `code` is a jls.Status and `message` the codec's
reason. `import jls.pillow` adds the format to Pillow; `import jls.dicom` adds a pixel-data
handler for the JPEG-LS transfer syntaxes to pydicom.
"""
import enum

from ._jls import (Component, Error, Header, decode, decode_into, decode_planes, encode,
                   library_version, read_header)
from . import _jls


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


_jls._set_status_type(Status)

__version__ = library_version()
__all__ = ["Component", "Error", "Header", "Status", "decode", "decode_into", "decode_planes",
           "encode", "library_version", "read_header"]
