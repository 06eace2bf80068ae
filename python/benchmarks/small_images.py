#!/usr/bin/env python3
"""What threads cost small images: plane-by-plane colour images decoded with the default thread
count against one thread, through the C API (ctypes, same process) and through jls.decode.

    PYTHONPATH=build/python /usr/bin/python3 python/benchmarks/small_images.py build/lib/libjls.so

For each size, the best of --repeat runs, the ways interleaved so that a busy machine slows
them alike: processor time of the whole process (every thread the call used, so that threads
started or woken count) and wall time. The default is jls_decode (one call, a decoder of its
own) and jls.decode(); one thread is a decoder object set to 1 and jls.decode(threads=1).
"""
import argparse
import ctypes
import time

import numpy as np

import jls


class Format(ctypes.Structure):
    _fields_ = [("sample_bytes", ctypes.c_int), ("layout", ctypes.c_int), ("stride", ctypes.c_size_t)]


def image(size):
    y, x = np.mgrid[:size, :size]
    rng = np.random.default_rng(size)
    planes = [(x * 3 + y * (c + 1) + rng.integers(0, 8, x.shape)) % 256 for c in range(3)]
    return np.stack(planes, axis=-1).astype(np.uint8)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("library")
    parser.add_argument("--sizes", type=int, nargs="+", default=[32, 64, 96, 128, 256, 512])
    parser.add_argument("--repeat", type=int, default=200)
    args = parser.parse_args()
    library = ctypes.CDLL(args.library)
    library.jls_decoder_create.restype = ctypes.c_void_p
    library.jls_decoder_set_threads.argtypes = [ctypes.c_void_p, ctypes.c_int]
    arguments = [ctypes.c_void_p, ctypes.c_size_t, ctypes.POINTER(Format), ctypes.c_void_p, ctypes.c_size_t,
                 ctypes.c_void_p]
    library.jls_decode.argtypes = arguments
    library.jls_decoder_decode.argtypes = [ctypes.c_void_p] + arguments
    decoder = library.jls_decoder_create()
    assert library.jls_decoder_set_threads(decoder, 1) == 0
    fmt = Format(1, 0, 0)

    print(f"{'image':>12s} {'way':28s} {'CPU ms':>8s} {'wall ms':>8s}  default / one thread (CPU, wall)")
    for size in args.sizes:
        data = jls.encode(image(size), interleave="none")
        out = np.empty((size, size, 3), np.uint8)

        def c_default():
            assert library.jls_decode(data, len(data), ctypes.byref(fmt), out.ctypes.data, out.nbytes, None) == 0

        def c_one():
            assert library.jls_decoder_decode(decoder, data, len(data), ctypes.byref(fmt), out.ctypes.data,
                                              out.nbytes, None) == 0

        ways = {"C jls_decode (default)": c_default, "C decoder, 1 thread": c_one,
                "jls.decode (default)": lambda: jls.decode(data), "jls.decode(threads=1)": lambda: jls.decode(data, threads=1)}
        cpu = {way: float("inf") for way in ways}
        wall = {way: float("inf") for way in ways}
        for _ in range(args.repeat):
            for way, call in ways.items():
                start_cpu, start_wall = time.process_time(), time.perf_counter()
                call()
                cpu[way] = min(cpu[way], time.process_time() - start_cpu)
                wall[way] = min(wall[way], time.perf_counter() - start_wall)
        names = list(ways)
        for i, way in enumerate(names):
            ratio = ""
            if i % 2 == 0:
                one = names[i + 1]
                ratio = f"  {cpu[way] / cpu[one]:.2f} x, {wall[way] / wall[one]:.2f} x"
            print(f"{size:5d}x{size:<4d}x3 {way:28s} {cpu[way] * 1000:8.3f} {wall[way] * 1000:8.3f}{ratio}")


if __name__ == "__main__":
    main()
