"""Pillow plugin: `import jls.pillow` lets Image.open read .jls files and Image.save write them.

Modes L, LA, RGB and RGBA with 8-bit samples, and I;16 for one component above 8 bits. Saving
takes the encoder's parameters as keywords:

    Image.open("scan.jls")
    image.save("out.jls", near=2, interleave="sample", maxval=4095)
"""
import numpy as np
from PIL import Image, ImageFile

import jls

_MODES_8BIT = {1: "L", 2: "LA", 3: "RGB", 4: "RGBA"}
_SAVE_KEYWORDS = ("near", "interleave", "maxval", "thresholds", "reset", "restart")
# Enough for the headers of any stream an encoder writes; the whole file is read otherwise.
_HEADER_PREFIX = 1 << 16


def _accept(prefix):
    return prefix[:2] == b"\xff\xd8"


def _mode_of(header):
    if header.subsampled:
        return None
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
        mode = _mode_of(header)
        if mode is None:
            raise SyntaxError(f"a JPEG-LS image of {header.components} components of "
                              f"{header.bits_per_sample} bits has no Pillow mode")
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
        samples = jls.decode(self.fd.read())
        if self.mode == "I;16":
            samples = samples.astype("<u2", copy=False)
        self.set_as_raw(samples.tobytes(), self.mode)
        return -1, 0


def _save(image, fp, filename):
    if image.mode not in ("L", "LA", "RGB", "RGBA", "I;16"):
        raise OSError(f"cannot write mode {image.mode} as JPEG-LS")
    samples = np.asarray(image)
    options = {key: image.encoderinfo[key] for key in _SAVE_KEYWORDS if key in image.encoderinfo}
    fp.write(jls.encode(samples, **options))


Image.register_open(JlsImageFile.format, JlsImageFile, _accept)
Image.register_save(JlsImageFile.format, _save)
Image.register_decoder("jls", JlsDecoder)
Image.register_extension(JlsImageFile.format, ".jls")
Image.register_mime(JlsImageFile.format, "image/x-jls")
