"""The numcodecs codec "jpegls": chunks through it, its configuration, Zarr arrays written with
it and read in other processes, and a Dask computation over them on worker processes."""
import json
import subprocess
import sys

import numcodecs
import numpy as np
import pytest
import zarr

import jls
from conftest import smooth_image
from jls.numcodecs import JpegLs


@pytest.mark.parametrize("shape,dtype,options", [
    ((30, 41), np.uint8, {}),
    ((30, 41, 3), np.uint8, {"interleave": "sample"}),
    ((1, 30, 41), np.uint16, {}),
    ((30, 41), np.uint16, {"maxval": 4095, "near": 2}),
    ((30, 41, 4), np.uint16, {"maxval": 1023, "interleave": "none", "thresholds": (5, 10, 20), "reset": 32}),
    ((30, 41), np.uint8, {"maxval": 15, "threads": 2}),
])
def test_chunks_round_trip(rng, shape, dtype, options):
    top = options.get("maxval", np.iinfo(dtype).max)
    chunk = smooth_image(rng, shape, top, dtype)
    codec = JpegLs(**options)
    stream = codec.encode(chunk)
    header = jls.read_header(stream)
    assert (header.maxval, header.near) == (top, options.get("near", 0))
    near = options.get("near", 0)
    # Zarr hands the chunk's place in the whole array, or asks for a new one.
    for out in (None, np.zeros(shape, dtype), np.zeros(chunk.size, dtype), bytearray(chunk.nbytes)):
        decoded = codec.decode(stream, out)
        if isinstance(out, np.ndarray):
            assert decoded is out
        if isinstance(out, bytearray):
            decoded = np.frombuffer(out, dtype)
        error = np.abs(np.reshape(decoded, shape).astype(int) - chunk)
        assert error.max() <= near


def test_configuration_round_trips_through_json():
    codec = JpegLs(near=3, interleave="sample", maxval=4095, thresholds=(4, 9, 30), reset=100, threads=2)
    config = json.loads(json.dumps(codec.get_config()))
    assert config["id"] == "jpegls"
    again = numcodecs.get_codec(config)
    assert isinstance(again, JpegLs) and again == codec
    assert again.get_config() == codec.get_config()
    assert numcodecs.get_codec({"id": "jpegls"}) == JpegLs()


@pytest.mark.parametrize("chunk,error", [
    (np.zeros((4, 5), np.float32), TypeError),
    (np.zeros((4, 5), np.int16), TypeError),
    (np.zeros((4, 5), np.uint32), TypeError),
    (np.zeros(20, np.uint8), ValueError),
    (np.zeros((1, 2, 4, 5), np.uint8), ValueError),
    (np.full((4, 5), 5000, np.uint16), jls.Error),
])
def test_other_chunks_are_refused(chunk, error):
    with pytest.raises(error, match="jpegls|MAXVAL|maxval|sample"):
        JpegLs(maxval=4095).encode(chunk)


def test_zarr_reads_without_importing_jls(rng, tmp_path):
    image = smooth_image(rng, (70, 90), 4095, np.uint16)
    array = zarr.open(str(tmp_path / "image.zarr"), "w", shape=image.shape, chunks=(32, 32), dtype="u2",
                      compressor=JpegLs(maxval=4095))
    array[:] = image
    np.save(tmp_path / "expected.npy", image)
    script = ("import sys, numpy, zarr; z = zarr.open(sys.argv[1], 'r'); "
              "assert (z[:] == numpy.load(sys.argv[2])).all(); print(type(z.compressor).__module__)")
    result = subprocess.run([sys.executable, "-c", script, str(tmp_path / "image.zarr"),
                             str(tmp_path / "expected.npy")], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "jls.numcodecs"


# The computation of the README's example, in a process of its own as a user's script runs.
DASK_SCRIPT = """
import sys
import dask.array as da
import numpy as np
import zarr
from dask.distributed import Client, LocalCluster

import jls
from jls.numcodecs import JpegLs

if __name__ == "__main__":
    path = sys.argv[1]
    rows, columns = np.mgrid[0:300, 0:400]
    image = ((rows * 7 + columns * 3) % 4096).astype(np.uint16)
    zarr.open(path, "w", shape=image.shape, chunks=(100, 100), dtype="u2",
              compressor=JpegLs(maxval=4095))[:] = image
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \\
            Client(cluster) as client:
        total = da.from_zarr(path).sum(dtype=np.uint64).compute()
        assert total == image.sum(dtype=np.uint64), (total, image.sum())
        pids = client.run(lambda: __import__("os").getpid())
        assert len(set(pids.values())) == 2
        # A worker's failure reaches the client as the same jls.Error.
        try:
            client.submit(jls.encode, np.zeros((4, 4), np.uint8), near=300).result()
        except jls.Error as failure:
            assert failure.code == jls.Status.INVALID_PARAMETER and "NEAR" in failure.message
        else:
            raise AssertionError("the encoder took NEAR 300")
    print("ok")
"""


def test_dask_sums_a_zarr_array_on_worker_processes(tmp_path):
    script = tmp_path / "sum.py"
    script.write_text(DASK_SCRIPT)
    result = subprocess.run([sys.executable, str(script), str(tmp_path / "image.zarr")], capture_output=True,
                            text=True, cwd=tmp_path, timeout=300)
    assert result.returncode == 0, result.stderr[-3000:]
    assert result.stdout.strip() == "ok"
