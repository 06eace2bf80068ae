"""Arrays through the module: round trips over dtypes, shapes, strides, interleave modes and
NEAR; the reference vectors; the header; decoding into a caller's array."""
import numpy as np
import pytest

import jls
from conftest import VECTORS, read_pnm, smooth_image

ROUND_TRIPS = [
    # dtype, shape, maxval, near, interleave
    (np.uint8, (37, 53), None, 0, "line"),
    (np.uint8, (37, 53), None, 3, "line"),
    (np.uint8, (1, 1), None, 0, "line"),
    (np.uint8, (1, 29), None, 0, "line"),
    (np.uint8, (29, 1), None, 2, "line"),
    (np.uint8, (24, 31, 3), None, 0, "none"),
    (np.uint8, (24, 31, 3), None, 0, "line"),
    (np.uint8, (24, 31, 3), None, 0, "sample"),
    (np.uint8, (24, 31, 3), None, 2, "none"),
    (np.uint8, (24, 31, 3), None, 2, "sample"),
    (np.uint8, (16, 20, 4), None, 1, "line"),
    (np.uint8, (16, 20, 2), 15, 0, "sample"),
    (np.uint8, (19, 23), 1, 0, "line"),
    (np.uint16, (33, 41), None, 0, "line"),
    (np.uint16, (33, 41), 4095, 0, "line"),
    (np.uint16, (33, 41), 4095, 5, "line"),
    (np.uint16, (33, 41), 1000, 0, "line"),
    (np.uint16, (17, 21, 3), 65535, 7, "sample"),
    (np.uint16, (17, 21, 3), 1023, 0, "none"),
    (np.uint16, (17, 21, 3), 200, 0, "line"),
]


@pytest.mark.parametrize("dtype,shape,maxval,near,interleave", ROUND_TRIPS)
def test_round_trip(rng, dtype, shape, maxval, near, interleave):
    top = maxval if maxval is not None else np.iinfo(dtype).max
    image = smooth_image(rng, shape, top, dtype)
    stream = jls.encode(image, near=near, interleave=interleave, maxval=maxval)
    assert isinstance(stream, bytes)
    header = jls.read_header(stream)
    assert (header.maxval, header.near) == (top, near)
    decoded = jls.decode(stream)
    assert decoded.shape == image.shape
    assert decoded.dtype == (np.uint16 if header.bits_per_sample > 8 else np.uint8)
    error = np.abs(decoded.astype(np.int64) - image.astype(np.int64))
    assert error.max() <= near
    if near == 0:
        np.testing.assert_array_equal(decoded, image)


def strided_views(image):
    """The same samples seen through views the C API reads in place and views it cannot."""
    height, width, components = image.shape
    padded = np.zeros((height + 3, width + 5, components), image.dtype)
    padded[1:height + 1, 2:width + 2] = image
    planes = np.ascontiguousarray(image.transpose(2, 0, 1))
    wide = np.zeros((height, width * 2, components), image.dtype)
    wide[:, ::2] = image
    return {
        "padded_rows": padded[1:height + 1, 2:width + 2],
        "planar": planes.transpose(1, 2, 0),
        "every_other_column": wide[:, ::2],
        "reversed_rows": np.ascontiguousarray(image[::-1])[::-1],
        "fortran": np.asfortranarray(image),
        "bgr_reversed": np.ascontiguousarray(image[:, :, ::-1])[:, :, ::-1],
        "big_endian": image.astype(image.dtype.newbyteorder(">")),
    }


@pytest.mark.parametrize("dtype", [np.uint8, np.uint16])
@pytest.mark.parametrize("view", list(strided_views(np.zeros((2, 2, 3), np.uint8))))
def test_any_strides_encode_the_same_stream(rng, dtype, view):
    image = smooth_image(rng, (21, 34, 3), 255 if dtype == np.uint8 else 4095, dtype)
    source = strided_views(image)[view]
    if view == "big_endian" and dtype == np.uint8:
        source = image
    np.testing.assert_array_equal(source, image)
    for interleave in ("none", "line", "sample"):
        expected = jls.encode(image, interleave=interleave, maxval=int(image.max()))
        assert jls.encode(source, interleave=interleave, maxval=int(image.max())) == expected


def test_grey_views_and_columns(rng):
    image = smooth_image(rng, (40, 30), 255, np.uint8)
    expected = jls.encode(image)
    for view in (image.T.copy().T, np.asfortranarray(image), image[::-1][::-1],
                 np.pad(image, 2)[2:-2, 2:-2]):
        assert jls.encode(view) == expected
    # A single column, a single row: strides that are never followed.
    column = image[:, 5:6]
    np.testing.assert_array_equal(jls.decode(jls.encode(column)), column)
    row = image[7:8, ::2]
    np.testing.assert_array_equal(jls.decode(jls.encode(row)), row)


def test_parameters_reach_the_stream(rng):
    image = smooth_image(rng, (64, 48), 4095, np.uint16)
    stream = jls.encode(image, near=2, maxval=4095, thresholds=(20, 60, 200), reset=100, restart=8)
    header = jls.read_header(stream)
    assert header.thresholds == (20, 60, 200)
    assert (header.reset, header.restart_interval, header.near, header.maxval) == (100, 8, 2, 4095)
    assert header.bits_per_sample == 12
    assert (header.width, header.height, header.components) == (48, 64, 1)
    assert np.abs(jls.decode(stream).astype(int) - image).max() <= 2


def test_header_of_colour_image(rng):
    image = smooth_image(rng, (10, 12, 3), 255, np.uint8)
    header = jls.read_header(jls.encode(image, interleave="none"))
    assert (header.interleave, header.scans, header.components) == ("none", 3, 3)
    assert header.shape == (10, 12, 3) and header.dtype == np.uint8
    assert not header.subsampled and not header.mapping_table
    assert [(c.sampling_h, c.sampling_v, c.width, c.height) for c in header.component_info] == [(1, 1, 12, 10)] * 3
    with pytest.raises(AttributeError):
        header.width = 3


@pytest.mark.parametrize("kind", [bytes, bytearray, memoryview, "numpy"])
def test_stream_kinds(rng, kind):
    image = smooth_image(rng, (9, 11), 255, np.uint8)
    stream = jls.encode(image)
    data = np.frombuffer(stream, np.uint8) if kind == "numpy" else kind(stream)
    np.testing.assert_array_equal(jls.decode(data), image)
    assert jls.read_header(data).width == 11


def manifest(path):
    lines = path.read_text().splitlines()
    keys = lines[0].split("\t")
    return [dict(zip(keys, line.split("\t"))) for line in lines[1:] if line]


@pytest.mark.parametrize("case", manifest(VECTORS / "MANIFEST.tsv"), ids=lambda c: c["name"])
def test_reference_vectors(case):
    stream = (VECTORS / "jls" / (case["name"] + ".jls")).read_bytes()
    suffix = ".ppm" if case["source"].endswith(".ppm") else ".pgm"
    expected, maxval = read_pnm(VECTORS / "expected" / (case["name"] + suffix))
    header = jls.read_header(stream)
    assert header.maxval == maxval and header.near == int(case["near"])
    decoded = jls.decode(stream)
    assert decoded.dtype == (np.uint16 if header.bits_per_sample > 8 else np.uint8)
    np.testing.assert_array_equal(decoded, expected)
    if case["same_bytes"] == "1":
        interleave = {"-": "line", "0": "none", "1": "line", "2": "sample"}[case["ilv"]]
        thresholds = tuple(int(case[t]) for t in ("t1", "t2", "t3"))
        source, _ = read_pnm(VECTORS / "src" / case["source"])
        again = jls.encode(source, near=int(case["near"]), interleave=interleave, maxval=maxval,
                           thresholds=thresholds if any(thresholds) else None,
                           reset=int(case["reset"]) or None)
        assert again == stream


@pytest.mark.parametrize("case", manifest(VECTORS / "foreign" / "MANIFEST.tsv"), ids=lambda c: c["name"])
def test_foreign_vectors(case):
    stream = (VECTORS / "foreign" / "jls" / (case["name"] + ".jls")).read_bytes()
    expected = [read_pnm(VECTORS / "foreign" / "expected" / name)[0] for name in case["expected"].split(",")]
    planes = jls.decode_planes(stream)
    if len(expected) == 1 and expected[0].ndim == 3:
        expected = [expected[0][:, :, c] for c in range(expected[0].shape[2])]
    assert len(planes) == len(expected)
    for plane, want in zip(planes, expected):
        np.testing.assert_array_equal(plane, want)
    if not jls.read_header(stream).subsampled:
        np.testing.assert_array_equal(jls.decode(stream), read_pnm(
            VECTORS / "foreign" / "expected" / case["expected"])[0])


@pytest.mark.parametrize("case", manifest(VECTORS / "field" / "MANIFEST.tsv"), ids=lambda c: c["name"])
def test_field_vectors(case):
    stream = (VECTORS / "field" / "jls" / (case["name"] + ".jls")).read_bytes()
    expected, _ = read_pnm(VECTORS / "field" / "expected" / case["expected"])
    header = jls.read_header(stream)
    assert (header.height, header.width) == expected.shape[:2]
    assert header.color_transform == (int(case["name"][2]) if case["name"].startswith("ct") else 0)
    np.testing.assert_array_equal(jls.decode(stream), expected)


@pytest.mark.parametrize("transform", [1, 2, 3])
@pytest.mark.parametrize("dtype,interleave", [(np.uint8, "none"), (np.uint16, "sample")])
def test_colour_transform_round_trip(rng, transform, dtype, interleave):
    image = smooth_image(rng, (21, 34, 3), np.iinfo(dtype).max, dtype)
    stream = jls.encode(image, interleave=interleave, color_transform=transform)
    assert jls.read_header(stream).color_transform == transform
    np.testing.assert_array_equal(jls.decode(stream), image)
    with pytest.raises(jls.Error):
        jls.encode(image, near=1, color_transform=transform)


@pytest.mark.parametrize("dtype", [np.uint8, np.uint16])
def test_decode_into_layouts(rng, dtype):
    image = smooth_image(rng, (15, 22, 3), 255, np.uint8)
    stream = jls.encode(image, interleave="sample")
    targets = {
        "packed": np.zeros((15, 22, 3), dtype),
        "padded": np.zeros((18, 30, 3), dtype)[2:17, 3:25],
        "planar": np.zeros((3, 15, 22), dtype).transpose(1, 2, 0),
        "columns": np.zeros((15, 44, 3), dtype)[:, ::2],
        "fortran": np.zeros((15, 22, 3), dtype, order="F"),
        "big_endian": np.zeros((15, 22, 3), np.dtype(dtype).newbyteorder(">")),
    }
    for name, out in targets.items():
        result = jls.decode_into(stream, out)
        assert result is out, name
        np.testing.assert_array_equal(out, image, err_msg=name)


def test_decode_into_leaves_the_rest_alone(rng):
    image = smooth_image(rng, (6, 8), 255, np.uint8)
    canvas = np.full((10, 12), 7, np.uint8)
    jls.decode_into(jls.encode(image), canvas[2:8, 3:11])
    np.testing.assert_array_equal(canvas[2:8, 3:11], image)
    canvas[2:8, 3:11] = 7
    assert (canvas == 7).all()


@pytest.mark.parametrize("dtype,bits,maxval", [
    (np.int16, 12, None),
    (np.int16, 16, None),
    (np.int16, None, 1023),
    (np.int8, 8, None),
    (np.int8, None, 15),
    (np.dtype(">i2"), 12, None),
])
def test_signed_samples_are_coded_as_their_pattern(rng, dtype, bits, maxval):
    width = bits or maxval.bit_length()
    low = -(1 << (width - 1))
    image = (smooth_image(rng, (23, 31), (1 << width) - 1, np.int64) + low).astype(dtype)
    image[0, :2] = low, -low - 1
    stream = jls.encode(image[:, ::-1], bits=bits, maxval=maxval)
    assert jls.read_header(stream).maxval == (1 << width) - 1
    pattern = jls.decode(stream).astype(np.int64)
    # Sign-extended from the top bit of `width`, the pattern gives the samples back.
    np.testing.assert_array_equal(pattern - ((pattern >> (width - 1)) << width), image[:, ::-1])


def test_bits_on_unsigned_samples_is_maxval(rng):
    image = smooth_image(rng, (9, 13), 1023, np.uint16)
    assert jls.encode(image, bits=10) == jls.encode(image, maxval=1023)


SIGNED_ERRORS = [
    # description, array, keyword arguments, status
    ("below the range", np.full((4, 4), -2049, np.int16), {"bits": 12}, jls.Status.SAMPLE_RANGE),
    ("above the range", np.full((4, 4), 2048, np.int16), {"bits": 12}, jls.Status.SAMPLE_RANGE),
    ("maxval not all ones", np.zeros((4, 4), np.int16), {"maxval": 1000}, jls.Status.INVALID_PARAMETER),
    ("more bits than int8", np.zeros((4, 4), np.int8), {"bits": 9}, jls.Status.INVALID_PARAMETER),
    ("bits above 16", np.zeros((4, 4), np.uint16), {"bits": 17}, jls.Status.INVALID_PARAMETER),
    ("bits and maxval", np.zeros((4, 4), np.int16), {"bits": 8, "maxval": 255}, jls.Status.INVALID_ARGUMENT),
]


@pytest.mark.parametrize("array,kwargs,status", [c[1:] for c in SIGNED_ERRORS], ids=[c[0] for c in SIGNED_ERRORS])
def test_signed_sample_errors(array, kwargs, status):
    with pytest.raises(jls.Error) as failure:
        jls.encode(array, **kwargs)
    assert failure.value.code == status and failure.value.message
