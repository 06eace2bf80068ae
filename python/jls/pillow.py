"""Pillow plugin: `import jls.pillow` lets Image.open read .jls files and Image.save write them.

Modes L, LA, RGB and RGBA with 8-bit samples, I;16 for one component above 8 bits, and 1 for
one component of MAXVAL 1. Pillow has no mode for colour above 8 bits: such files are refused
with a pointer to jls.decode. Saving takes the encoder's parameters as keywords; P images are
saved as their colours, as JPEG-LS keeps no palette:

    Image.open("scan.jls")
    image.save("out.jls", near=2, interleave="sample", maxval=4095)

Errors are OSError, as Pillow's own, with the codec's reason.
"""
import warnings

import numpy as np
from PIL import Image, ImageFile, UnidentifiedImageError

import jls

_MODES_8BIT = {1: "L", 2: "LA", 3: "RGB", 4: "RGBA"}
_SAVED_AS_THEY_ARE = ("1", "L", "LA", "RGB", "RGBA", "I;16")
_SAVE_KEYWORDS = ("near", "interleave", "maxval", "thresholds", "reset", "restart")
# Enough for the headers of any stream an encoder writes; the whole file is read otherwise.
_HEADER_PREFIX = 1 << 16


def _accept(prefix):
    return prefix[:2] == b"\xff\xd8"


def _mode_of(header):
    """The Pillow mode of the stream's image, and None when it has none."""
    if header.components == 1 and header.maxval == 1:
        return "1"
    if header.bits_per_sample <= 8:
        return _MODES_8BIT.get(header.components)
    return "I;16" if header.components == 1 else None


class JlsImageFile(ImageFile.ImageFile):
    format = "JLS"
    format_description = "JPEG-LS"

    def _open(self):
        prefix = self.fp.read(_HEADER_PREFIX)
        try:
            header = jls.read_header(prefix)
        except jls.Error:
            try:
                header = jls.read_header(prefix + self.fp.read())
            except jls.Error as failure:
                raise SyntaxError(f"not a JPEG-LS file: {failure}") from failure
        # A JPEG-LS image, but none that Pillow holds: said plainly, not left to other formats.
        if header.subsampled:
            raise UnidentifiedImageError("the JPEG-LS image's components have different sampling "
                                         "factors, which Pillow cannot hold: read it with jls.decode_planes")
        mode = _mode_of(header)
        if mode is None:
            raise UnidentifiedImageError(f"Pillow has no mode for a JPEG-LS image of {header.components} "
                                         f"components of {header.bits_per_sample} bits: read it with "
                                         "jls.decode")
        self._size = (header.width, header.height)
        if isinstance(getattr(type(self), "mode", None), property):
            self._mode = mode  # Pillow 10.1 and later
        else:
            self.mode = mode
        self.info.update(near=header.near, maxval=header.maxval, interleave=header.interleave,
                         bits=header.bits_per_sample)
        self.tile = [("jls", (0, 0) + self.size, 0, (mode,))]


class JlsDecoder(ImageFile.PyDecoder):
    _pulls_fd = True

    def decode(self, buffer):
        # Pillow's own limit, checked at open, holds here too: it refuses above twice it.
        limit = Image.MAX_IMAGE_PIXELS
        try:
            samples = jls.decode(self.fd.read(), max_pixels=None if limit is None else 2 * limit)
        except jls.Error as failure:
            raise OSError(f"cannot decode the JPEG-LS image: {failure}") from failure
        raw_mode = self.mode
        if self.mode == "I;16":
            samples = samples.astype("<u2", copy=False)
        elif self.mode == "1":
            raw_mode = "1;8"  # a byte per pixel, 0 or 1
        self.set_as_raw(samples.tobytes(), raw_mode)
        return -1, 0


def _save(image, fp, filename):
    options = {key: image.encoderinfo[key] for key in _SAVE_KEYWORDS if key in image.encoderinfo}
    if image.mode in ("P", "PA"):
        colours = "RGBA" if image.mode == "PA" or "transparency" in image.info else "RGB"
        warnings.warn(f"JPEG-LS keeps no palette: the {image.mode} image is saved as {colours} "
                      "samples (save image.convert(\"L\") for grey)", stacklevel=3)
        image = image.convert(colours)
    if image.mode not in _SAVED_AS_THEY_ARE:
        raise OSError(f"cannot write mode {image.mode} as JPEG-LS: convert the image to one of "
                      f"{', '.join(_SAVED_AS_THEY_ARE)} first")
    samples = np.asarray(image)
    if image.mode == "1":
        samples = samples.astype(np.uint8)
        options.setdefault("maxval", 1)
    fp.write(jls.encode(samples, **options))


Image.register_open(JlsImageFile.format, JlsImageFile, _accept)
Image.register_save(JlsImageFile.format, _save)
Image.register_decoder("jls", JlsDecoder)
Image.register_extension(JlsImageFile.format, ".jls")
Image.register_mime(JlsImageFile.format, "image/x-jls")
