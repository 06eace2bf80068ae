"""The Pillow plugin: Image.open and Image.save for .jls files."""
import io

import numpy as np
import pytest
from PIL import Image, UnidentifiedImageError

import jls
import jls.pillow  # noqa: F401  (registers the format)
from conftest import VECTORS, read_pnm, smooth_image


@pytest.mark.parametrize("mode,shape,dtype,maxval", [
    ("L", (30, 41), np.uint8, 255),
    ("LA", (30, 41, 2), np.uint8, 255),
    ("RGB", (30, 41, 3), np.uint8, 255),
    ("RGBA", (30, 41, 4), np.uint8, 255),
    ("I;16", (30, 41), np.uint16, 65535),
])
def test_save_and_open(rng, tmp_path, mode, shape, dtype, maxval):
    samples = smooth_image(rng, shape, maxval, dtype)
    image = Image.fromarray(samples, mode)
    path = tmp_path / "image.jls"
    image.save(path)
    np.testing.assert_array_equal(jls.decode(path.read_bytes()), samples)
    with Image.open(path) as opened:
        assert (opened.format, opened.mode, opened.size) == ("JLS", mode, (shape[1], shape[0]))
        np.testing.assert_array_equal(np.asarray(opened), samples)


def test_save_passes_parameters(rng):
    samples = smooth_image(rng, (40, 50, 3), 255, np.uint8)
    buffer = io.BytesIO()
    Image.fromarray(samples, "RGB").save(buffer, format="JLS", near=2, interleave="sample", restart=4)
    header = jls.read_header(buffer.getvalue())
    assert (header.near, header.interleave, header.restart_interval) == (2, "sample", 4)
    buffer.seek(0)
    with Image.open(buffer) as opened:
        assert opened.info["near"] == 2
        assert np.abs(np.asarray(opened).astype(int) - samples).max() <= 2


def test_twelve_bits_in_sixteen(rng, tmp_path):
    samples = smooth_image(rng, (20, 24), 4095, np.uint16)
    path = tmp_path / "twelve.jls"
    Image.fromarray(samples, "I;16").save(path, maxval=4095)
    assert jls.read_header(path.read_bytes()).bits_per_sample == 12
    with Image.open(path) as opened:
        assert opened.mode == "I;16"
        np.testing.assert_array_equal(np.asarray(opened), samples)


@pytest.mark.parametrize("name,expected,mode", [
    ("camera_e0", "camera_e0.pgm", "L"),
    ("hubble16_e0", "hubble16_e0.pgm", "I;16"),
    ("astronaut_ilv0_e2", "astronaut_ilv0_e2.ppm", "RGB"),
    ("astronaut_ilv2_e0", "astronaut_ilv2_e0.ppm", "RGB"),
])
def test_opens_reference_streams(name, expected, mode):
    with Image.open(VECTORS / "jls" / (name + ".jls")) as opened:
        assert opened.mode == mode
        np.testing.assert_array_equal(np.asarray(opened), read_pnm(VECTORS / "expected" / expected)[0])


def test_ordinary_jpeg_still_opens_as_jpeg(rng):
    buffer = io.BytesIO()
    Image.fromarray(smooth_image(rng, (16, 16, 3), 255, np.uint8), "RGB").save(buffer, format="JPEG")
    buffer.seek(0)
    with Image.open(buffer) as opened:
        assert opened.format == "JPEG"


def test_one_bit_and_palette_images(rng, tmp_path):
    bits = rng.integers(0, 2, (13, 21)).astype(bool)
    path = tmp_path / "bits.jls"
    Image.fromarray(bits).save(path)
    assert jls.read_header(path.read_bytes()).maxval == 1
    with Image.open(path) as opened:
        assert opened.mode == "1"
        np.testing.assert_array_equal(np.asarray(opened), bits)

    indices = rng.integers(0, 4, (13, 21)).astype(np.uint8)
    palette = Image.fromarray(indices, "P")
    palette.putpalette([255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9])
    with pytest.warns(UserWarning, match="no palette"):
        palette.save(path)
    with Image.open(path) as opened:
        assert opened.mode == "RGB"
        np.testing.assert_array_equal(np.asarray(opened), np.asarray(palette.convert("RGB")))


@pytest.mark.parametrize("shape,maxval,points_to", [
    ((4, 5, 3), 4095, "jls.decode"),
    ((4, 5, 3), 65535, "jls.decode"),
    ((4, 5, 2), 1023, "jls.decode"),
])
def test_images_pillow_cannot_hold_name_the_way_to_read_them(rng, shape, maxval, points_to):
    stream = jls.encode(smooth_image(rng, shape, maxval, np.uint16), maxval=maxval)
    with pytest.raises(UnidentifiedImageError, match=points_to):
        Image.open(io.BytesIO(stream))


def test_subsampled_image_names_decode_planes():
    with pytest.raises(UnidentifiedImageError, match="jls.decode_planes"):
        Image.open(VECTORS / "foreign" / "jls" / "sub_ilv1_e0.jls")


def test_errors_are_oserrors(rng):
    with pytest.raises(OSError, match="convert"):
        Image.new("F", (4, 4)).save(io.BytesIO(), format="JLS")
    # Pillow's convention for damaged data, with the codec's reason.
    stream = jls.encode(smooth_image(rng, (40, 40), 255, np.uint8))
    with Image.open(io.BytesIO(stream[:len(stream) // 2])) as opened:
        with pytest.raises(OSError, match="cannot decode") as failure:
            opened.load()
    assert isinstance(failure.value.__cause__, jls.Error)
    # Parameters the encoder refuses stay jls.Error, a ValueError as Pillow's own option errors.
    with pytest.raises(jls.Error):
        Image.fromarray(np.zeros((4, 4), np.uint8)).save(io.BytesIO(), format="JLS", near=300)


def test_decoding_follows_pillows_pixel_limit(rng, monkeypatch):
    stream = jls.encode(smooth_image(rng, (30, 40), 255, np.uint8))
    # Pillow refuses above twice its limit, and so does the decoding it leaves to the plugin.
    with Image.open(io.BytesIO(stream)) as opened:
        monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", 599)
        with pytest.raises(OSError, match="limit") as failure:
            opened.load()
    assert failure.value.__cause__.code == jls.Status.TOO_LARGE
    monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", 600)
    with Image.open(io.BytesIO(stream)) as opened:
        opened.load()
    # None lifts Pillow's limit, and the module's own with it.
    monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", None)
    seen = {}
    decode = jls.decode

    def recording(data, **kwargs):
        seen.update(kwargs)
        return decode(data, **kwargs)

    monkeypatch.setattr(jls, "decode", recording)
    with Image.open(io.BytesIO(stream)) as opened:
        opened.load()
    assert seen == {"max_pixels": None}
