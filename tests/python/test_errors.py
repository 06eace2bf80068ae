"""Failures as jls.Error with the status and the codec's reason; damaged and fuzzed streams end
in an error or an image, never a crash; decoding in threads."""
import multiprocessing
import pickle
import threading

import numpy as np
import pytest

import jls
from conftest import REGRESSIONS, VECTORS, smooth_image

IMAGE = np.arange(12 * 10, dtype=np.uint8).reshape(12, 10)
STREAM = jls.encode(IMAGE)

ENCODE_ERRORS = [
    # description, array, keyword arguments, status
    ("near above MAXVAL/2", IMAGE, {"near": 200}, jls.Status.INVALID_PARAMETER),
    ("negative near", IMAGE, {"near": -1}, jls.Status.INVALID_PARAMETER),
    ("maxval above 255 for uint8", IMAGE, {"maxval": 1000}, jls.Status.INVALID_ARGUMENT),
    ("maxval zero", IMAGE, {"maxval": 0}, jls.Status.INVALID_PARAMETER),
    ("sample above maxval", IMAGE, {"maxval": 100}, jls.Status.SAMPLE_RANGE),
    ("thresholds out of order", IMAGE, {"thresholds": (9, 3, 1)}, jls.Status.INVALID_PARAMETER),
    ("reset too small", IMAGE, {"reset": 2}, jls.Status.INVALID_PARAMETER),
    ("restart interval too long", IMAGE, {"restart": 70000}, jls.Status.INVALID_PARAMETER),
    ("unknown interleave", IMAGE, {"interleave": "plane"}, jls.Status.INVALID_ARGUMENT),
    ("zero threads", IMAGE, {"threads": 0}, jls.Status.INVALID_ARGUMENT),
    ("one dimension", IMAGE.ravel(), {}, jls.Status.INVALID_ARGUMENT),
    ("four dimensions", IMAGE.reshape(1, 12, 10, 1), {}, jls.Status.INVALID_ARGUMENT),
    ("empty", np.zeros((0, 5), np.uint8), {}, jls.Status.INVALID_PARAMETER),
    ("256 components", np.zeros((2, 2, 256), np.uint8), {}, jls.Status.INVALID_PARAMETER),
    ("5 components sample interleaved", np.zeros((2, 2, 5), np.uint8), {"interleave": "sample"},
     jls.Status.INVALID_PARAMETER),
    ("colour transform of 2 components", np.zeros((2, 2, 2), np.uint8), {"color_transform": 1},
     jls.Status.INVALID_PARAMETER),
]


@pytest.mark.parametrize("array,kwargs,status", [c[1:] for c in ENCODE_ERRORS],
                         ids=[c[0] for c in ENCODE_ERRORS])
def test_encode_errors(array, kwargs, status):
    with pytest.raises(jls.Error) as failure:
        jls.encode(array, **kwargs)
    assert isinstance(failure.value, ValueError)
    assert failure.value.code == status
    assert isinstance(failure.value.code, jls.Status)
    assert failure.value.message and failure.value.message in str(failure.value)


@pytest.mark.parametrize("array,kwargs", [
    (IMAGE.astype(np.int16), {}),
    (IMAGE.astype(np.int8), {}),
    (IMAGE.astype(np.int16), {"bits": 12.0}),
    (IMAGE.astype(np.float32), {}),
    (IMAGE.astype(np.uint32), {}),
    (IMAGE, {"threads": 1.5}),
    (IMAGE, {"threads": True}),
    (IMAGE, {"thresholds": "abc"}),
])
def test_encode_type_errors(array, kwargs):
    with pytest.raises(TypeError):
        jls.encode(array, **kwargs)


DECODE_ERRORS = [
    ("empty", b"", jls.Status.INVALID_STREAM),
    ("not JPEG-LS", b"\x89PNG\r\n\x1a\n" + bytes(40), jls.Status.INVALID_STREAM),
    ("headers cut", STREAM[:12], jls.Status.INVALID_STREAM),
    ("coded data cut", STREAM[:len(STREAM) // 2], jls.Status.INVALID_STREAM),
]


@pytest.mark.parametrize("data,status", [c[1:] for c in DECODE_ERRORS], ids=[c[0] for c in DECODE_ERRORS])
def test_decode_errors(data, status):
    for call in (jls.decode, jls.read_header, jls.decode_planes):
        if call is jls.read_header and data is DECODE_ERRORS[3][1]:
            continue
        with pytest.raises(jls.Error) as failure:
            call(data)
        assert failure.value.code == status
        assert failure.value.message


def test_decode_argument_errors():
    with pytest.raises(TypeError):
        jls.decode("not bytes")
    with pytest.raises(TypeError):
        jls.decode(12)
    with pytest.raises(jls.Error) as failure:
        jls.decode(STREAM, threads=-2)
    assert failure.value.code == jls.Status.INVALID_ARGUMENT
    # A stream seen through a non-contiguous view is refused, not misread.
    with pytest.raises((BufferError, TypeError, ValueError)):
        jls.decode(memoryview(STREAM * 2)[::2])


def declaring(stream, height, width):
    """The stream with its frame header claiming another size."""
    at = stream.index(b"\xff\xf7")
    return stream[:at + 5] + height.to_bytes(2, "big") + width.to_bytes(2, "big") + stream[at + 9:]


def test_pixel_limit():
    # A stream of a few dozen bytes that declares 3.6 gigapixels: refused before an array is
    # made for them.
    bomb = declaring(STREAM, 60000, 60000)
    for call in (jls.decode, jls.decode_planes):
        with pytest.raises(jls.Error) as failure:
            call(bomb)
        assert failure.value.code == jls.Status.TOO_LARGE
        assert "1073741824" in failure.value.message
        with pytest.raises(jls.Error) as failure:
            call(STREAM, max_pixels=119)
        assert failure.value.code == jls.Status.TOO_LARGE
        assert "119" in failure.value.message
    np.testing.assert_array_equal(jls.decode(STREAM, max_pixels=120), IMAGE)
    np.testing.assert_array_equal(jls.decode(STREAM, max_pixels=None), IMAGE)
    np.testing.assert_array_equal(jls.decode(STREAM, max_pixels=2**80), IMAGE)
    with pytest.raises(jls.Error) as failure:
        jls.decode(STREAM, max_pixels=0)
    assert failure.value.code == jls.Status.INVALID_ARGUMENT
    with pytest.raises(TypeError):
        jls.decode(STREAM, max_pixels=1.5)


@pytest.mark.parametrize("out,status", [
    (np.zeros((12, 11), np.uint8), jls.Status.INVALID_ARGUMENT),
    (np.zeros((12, 10, 3), np.uint8), jls.Status.INVALID_ARGUMENT),
    (np.zeros((10, 12), np.uint8), jls.Status.INVALID_ARGUMENT),
])
def test_decode_into_shape_errors(out, status):
    with pytest.raises(jls.Error) as failure:
        jls.decode_into(STREAM, out)
    assert failure.value.code == status
    assert "shape" in failure.value.message


def test_decode_into_refuses_narrow_and_read_only():
    wide = jls.encode(np.full((4, 4), 1000, np.uint16), maxval=4095)
    with pytest.raises(jls.Error) as failure:
        jls.decode_into(wide, np.zeros((4, 4), np.uint8))
    assert failure.value.code == jls.Status.INVALID_ARGUMENT
    frozen = np.zeros((12, 10), np.uint8)
    frozen.flags.writeable = False
    with pytest.raises(jls.Error):
        jls.decode_into(STREAM, frozen)
    with pytest.raises(TypeError):
        jls.decode_into(STREAM, np.zeros((12, 10), np.int32))


def test_subsampled_stream_needs_planes():
    stream = (VECTORS / "foreign" / "jls" / "sub_ilv1_e0.jls").read_bytes()
    with pytest.raises(jls.Error) as failure:
        jls.decode(stream)
    assert failure.value.code == jls.Status.LAYOUT
    assert "decode_planes" in failure.value.message
    assert len(jls.decode_planes(stream)) == 3


def damaged_streams():
    """Every fuzz regression input, and each reference stream cut short and overwritten."""
    for path in sorted(REGRESSIONS.glob("*/*")):
        yield path.parent.name + "/" + path.name, path.read_bytes()
    for path in sorted((VECTORS / "jls").glob("*.jls")) + sorted((VECTORS / "foreign" / "jls").glob("*.jls")):
        stream = path.read_bytes()
        for cut in (2, 7, 20, len(stream) // 3, len(stream) - 3):
            yield f"{path.stem}/cut{cut}", stream[:cut]
        for at in (4, 15, 25, len(stream) // 2):
            for value in (0x00, 0xFF):
                damaged = bytearray(stream)
                damaged[at] = value
                yield f"{path.stem}/{at}={value:02x}", bytes(damaged)


@pytest.mark.parametrize("name,data", list(damaged_streams()), ids=lambda v: v if isinstance(v, str) else "")
def test_damaged_streams_end_cleanly(name, data):
    for call in (jls.decode, jls.decode_planes, jls.read_header):
        try:
            result = call(data)
        except jls.Error as failure:
            assert failure.code in (jls.Status.INVALID_STREAM, jls.Status.UNSUPPORTED, jls.Status.LAYOUT)
            assert str(failure)
        else:
            assert result is not None


def test_decoding_in_two_threads(rng):
    images = [smooth_image(rng, (300, 400, 3), 255, np.uint8) for _ in range(2)]
    streams = [jls.encode(image, interleave="sample") for image in images]
    results = [None, None]

    def work(index):
        for _ in range(5):
            results[index] = jls.decode(streams[index], threads=1)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for image, result in zip(images, results):
        np.testing.assert_array_equal(result, image)


def failure_in_a_child(_):
    jls.encode(IMAGE, near=200)


def test_errors_pickle_with_code_and_message():
    with pytest.raises(jls.Error) as raised:
        jls.encode(IMAGE, near=200)
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        again = pickle.loads(pickle.dumps(raised.value, protocol))
        assert type(again) is jls.Error
        assert (again.code, again.message, str(again)) == (raised.value.code, raised.value.message,
                                                           str(raised.value))
        assert isinstance(again.code, jls.Status)
    # As a worker process hands it back.
    with multiprocessing.get_context("spawn").Pool(1) as pool:
        with pytest.raises(jls.Error) as remote:
            pool.map(failure_in_a_child, [0])
    assert remote.value.code is jls.Status.INVALID_PARAMETER and remote.value.message == raised.value.message
