"""Paths to the test data, and a check that the package under test is the build tree's."""
import os
import pathlib

import numpy as np
import pytest

import jls

ROOT = pathlib.Path(__file__).resolve().parents[2]
VECTORS = ROOT / "tests" / "data" / "vectors"
REGRESSIONS = ROOT / "tests" / "data" / "fuzz-regressions"


def pytest_configure(config):
    # Run by ctest as a test of its own, beside the rest.
    config.addinivalue_line("markers", "slow: takes minutes (builds the package from its sources)")


def pytest_sessionstart(session):
    expected = os.environ.get("JLS_EXPECTED_PACKAGE")
    if expected:
        found = pathlib.Path(jls.__file__).resolve().parent
        assert found == pathlib.Path(expected).resolve(), f"testing {found}, not {expected}"


def read_pnm(path):
    """A binary PGM or PPM as an (H, W) or (H, W, 3) array; 16-bit samples are big-endian."""
    data = pathlib.Path(path).read_bytes()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    pos += 1
    magic, width, height, maxval = fields[0], int(fields[1]), int(fields[2]), int(fields[3])
    components = 3 if magic == b"P6" else 1
    dtype = np.dtype(">u2") if maxval > 255 else np.uint8
    count = width * height * components
    samples = np.frombuffer(data, dtype, count, pos).astype(np.uint16 if maxval > 255 else np.uint8)
    shape = (height, width, components) if components > 1 else (height, width)
    return samples.reshape(shape), maxval


@pytest.fixture
def rng():
    return np.random.default_rng(17)


def smooth_image(rng, shape, maxval, dtype):
    """An image that compresses: a ramp with noise, within 0..maxval."""
    height, width = shape[0], shape[1]
    ramp = np.add.outer(np.arange(height), np.arange(width)).astype(np.int64) * 3
    if len(shape) == 3:
        ramp = ramp[:, :, None] + np.arange(shape[2]) * 40
    image = (ramp + rng.integers(0, 8, shape)) % (maxval + 1)
    return image.astype(dtype)
