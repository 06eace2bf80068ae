"""Threads of the library's own coding one image: the samples of a decode are the same whatever
the count, and a stream encoded with several threads decodes to the image."""
import numpy as np
import pytest

import jls
from conftest import VECTORS, smooth_image

# Streams with restart markers and plane-by-plane scans, from the vectors and written here.
VECTOR_STREAMS = ["foreign/jls/ids0_grey_ri7_e0", "foreign/jls/ids0_ilv0_ri5_e0", "foreign/jls/ids0_ilv2_ri3_e0",
                  "foreign/jls/sub_ilv0_e0", "jls/camera_e0"]


def written_streams():
    rng = np.random.default_rng(5)
    grey = smooth_image(rng, (41, 37), 255, np.uint8)
    colour = smooth_image(rng, (23, 19, 3), 4095, np.uint16)
    return {
        "grey, last interval of one row": jls.encode(grey, restart=4),
        "grey, interval larger than the image": jls.encode(grey, restart=100),
        "colour planes": jls.encode(colour, interleave="none"),
        "colour planes with restarts": jls.encode(colour, interleave="none", restart=3),
        "colour lines, NEAR 2, restarts": jls.encode(colour, interleave="line", near=2, restart=5),
    }


def all_streams():
    streams = {name: (VECTORS / (name + ".jls")).read_bytes() for name in VECTOR_STREAMS}
    streams.update(written_streams())
    return streams


@pytest.mark.parametrize("name,stream", list(all_streams().items()), ids=list(all_streams()))
def test_decode_is_the_same_whatever_the_count(name, stream):
    one = jls.decode_planes(stream, threads=1)
    for threads in (2, 3, 8, None):
        many = jls.decode_planes(stream, threads=threads)
        assert len(many) == len(one)
        for plane, expected in zip(many, one):
            np.testing.assert_array_equal(plane, expected, err_msg=f"{name}, {threads} threads")
    if not jls.read_header(stream).subsampled:
        np.testing.assert_array_equal(jls.decode(stream, threads=2), jls.decode(stream, threads=1))
        out = np.zeros_like(jls.decode(stream, threads=1))
        np.testing.assert_array_equal(jls.decode_into(stream, out, threads=2), jls.decode(stream, threads=1))


@pytest.mark.parametrize("shape,dtype,interleave,restart", [
    ((64, 48), np.uint8, "line", 0),
    ((65, 30), np.uint16, "line", 7),
    ((33, 40, 3), np.uint8, "none", 0),
    ((33, 40, 3), np.uint8, "line", 0),
    ((33, 40, 3), np.uint16, "sample", 5),
])
def test_encoded_with_two_threads_round_trips(rng, shape, dtype, interleave, restart):
    image = smooth_image(rng, shape, np.iinfo(dtype).max, dtype)
    stream = jls.encode(image, interleave=interleave, restart=restart, threads=2)
    for threads in (1, 2):
        np.testing.assert_array_equal(jls.decode(stream, threads=threads), image)
    header = jls.read_header(stream)
    if restart:
        assert header.restart_interval == restart
    elif len(shape) == 2:
        assert header.restart_interval in (0, (shape[0] + 1) // 2)


def test_counts_beyond_the_librarys_limit_are_refused():
    image = np.zeros((4, 4), np.uint8)
    for call in (lambda: jls.encode(image, threads=1025), lambda: jls.decode(jls.encode(image), threads=5000)):
        with pytest.raises(jls.Error) as failure:
            call()
        assert failure.value.code == jls.Status.INVALID_PARAMETER
        assert "threads" in failure.value.message
