#!/usr/bin/env python3
"""Decoding speed through the module against libjls called directly (ctypes, same process).

    PYTHONPATH=build/python /usr/bin/python3 python/benchmarks/decode_speed.py build/lib/libjls.so FILE.jls...

For each stream, the best processor time of the calling thread (the decoder runs in it alone,
one thread asked for, the GIL released) over --repeat runs, the runs of each way interleaved so
that a busy machine slows all of them alike: jls_decoder_decode into a reused buffer, into a
fresh buffer each time, jls.decode (a new array each time) and jls.decode_into (a reused array).
"""
import argparse
import ctypes
import pathlib
import time

import numpy as np

import jls


class Format(ctypes.Structure):
    _fields_ = [("sample_bytes", ctypes.c_int), ("layout", ctypes.c_int), ("stride", ctypes.c_size_t)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("library")
    parser.add_argument("streams", nargs="+")
    parser.add_argument("--repeat", type=int, default=9)
    args = parser.parse_args()
    library = ctypes.CDLL(args.library)
    library.jls_decoder_create.restype = ctypes.c_void_p
    library.jls_decoder_set_threads.argtypes = [ctypes.c_void_p, ctypes.c_int]
    library.jls_decoder_decode.restype = ctypes.c_int
    library.jls_decoder_decode.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t, ctypes.POINTER(Format),
                                           ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p]
    decoder = library.jls_decoder_create()
    assert library.jls_decoder_set_threads(decoder, 1) == 0
    for name in args.streams:
        data = pathlib.Path(name).read_bytes()
        header = jls.read_header(data)
        out = np.empty(header.shape, header.dtype)
        fmt = Format(out.itemsize, 0, 0)

        def c_reused():
            assert library.jls_decoder_decode(decoder, data, len(data), ctypes.byref(fmt), out.ctypes.data, out.nbytes,
                                              None) == 0

        def c_fresh():
            fresh = np.empty(header.shape, header.dtype)
            assert library.jls_decoder_decode(decoder, data, len(data), ctypes.byref(fmt), fresh.ctypes.data,
                                              fresh.nbytes, None) == 0

        ways = {"C API, reused buffer": c_reused, "C API, new buffer": c_fresh,
                "jls.decode": lambda: jls.decode(data, threads=1),
                "jls.decode_into": lambda: jls.decode_into(data, out, threads=1)}
        best = {way: float("inf") for way in ways}
        for _ in range(args.repeat):
            for way, call in ways.items():
                start = time.thread_time()
                call()
                best[way] = min(best[way], time.thread_time() - start)
        print(f"{pathlib.Path(name).name}: {header.width}x{header.height}x{header.components}, "
              f"{header.bits_per_sample} bits, {len(data)} bytes")
        base = best["C API, new buffer"]
        for way, seconds in best.items():
            print(f"  {way:22s} {seconds * 1000:8.1f} ms  {100 * (seconds / base - 1):+6.1f}% vs C API new buffer")


if __name__ == "__main__":
    main()
