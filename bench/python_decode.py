#!/usr/bin/env python3
"""Python's read_decoded and decompress, and the library's
pt_archive_decode_entry_alloc, against a single decode of the same entry,
side by side in one run: they decode once, through the library's
streaming readers, into an output that grows as it goes, where they used
to decode twice (once to learn the size). Also times that two-pass way, as
it was, for the ratio. Fastest of ROUNDS, wall time.

    bench/python_decode.py BUILD_FOLDER [SIZE] [ROUNDS]
"""
import ctypes
import os
import sys
import tempfile
import time

build = os.path.abspath(sys.argv[1])
size = int(sys.argv[2]) if len(sys.argv) > 2 else 8_000_000
rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 15
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
os.environ["PACKTOOLS_LIBRARY"] = os.path.join(build, "lib", "libpacktools.so.1")
import packtools  # noqa: E402
from packtools._library import PtError, lib  # noqa: E402

# Text-like bytes (words of a small vocabulary), which vorlex compresses to
# about a third.
words = [b"archive", b"block", b"data", b"entry", b"the", b"of", b"vorlex", b"record", b"chain", b"name"]
rng = __import__("random").Random(1)
data = b" ".join(rng.choice(words) for _ in range(size // 6))[:size]
stored = packtools.compress(data)
folder = tempfile.mkdtemp()
path = os.path.join(folder, "B.DAT")
packtools.append(path, [("big", stored)])
decompressor = lib.pt_decompressor_create()
output = ctypes.create_string_buffer(len(data))


def fastest(run):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return min(times)


with packtools.Archive(path) as archive:
    handle = archive._handle  # noqa: SLF001 - the same handle, for the calls made by hand
    written, error, decoded = ctypes.c_size_t(), PtError(), ctypes.c_uint64()

    def single():  # the decode alone, into memory allocated beforehand
        assert lib.pt_archive_decode_entry(handle, decompressor, 0, output, len(data), ctypes.byref(written),
                                           ctypes.byref(error)) == 0

    def single_new():  # the decode into new memory of the known size
        out = ctypes.create_string_buffer(len(data))
        assert lib.pt_archive_decode_entry(handle, decompressor, 0, out, len(data), ctypes.byref(written),
                                           ctypes.byref(error)) == 0
        return ctypes.string_at(out, written.value)

    def alloc_new():  # the library's one-pass decode into memory it allocates
        pointer, length = ctypes.c_void_p(), ctypes.c_size_t()
        assert lib.pt_archive_decode_entry_alloc(handle, 0, ctypes.byref(pointer), ctypes.byref(length),
                                                 ctypes.byref(error)) == 0
        assert length.value == len(data)
        lib.pt_free(pointer)

    def two_passes():  # as read_decoded was: the size first, then the decode
        assert lib.pt_archive_entry_info(handle, decompressor, 0, None, ctypes.byref(decoded),
                                         ctypes.byref(error)) == 0
        out = ctypes.create_string_buffer(decoded.value)
        assert lib.pt_archive_decode_entry(handle, decompressor, 0, out, decoded.value, ctypes.byref(written),
                                           ctypes.byref(error)) == 0
        return ctypes.string_at(out, written.value)

    assert archive.read_decoded(0) == data == two_passes() == packtools.decompress(stored)
    results = {"single decode": [], "into new bytes": [], "two passes": [], "decode_entry_alloc": [], "read_decoded": [], "decompress": []}
    for _ in range(3):  # interleaved, so that the machine's load falls on each
        results["single decode"].append(fastest(single))
        results["into new bytes"].append(fastest(single_new))
        results["two passes"].append(fastest(two_passes))
        results["decode_entry_alloc"].append(fastest(alloc_new))
        results["read_decoded"].append(fastest(lambda: archive.read_decoded(0)))
        results["decompress"].append(fastest(lambda: packtools.decompress(stored)))
base = min(results["single decode"])
new = min(results["into new bytes"])
print(f"entry of {len(data)} bytes ({len(stored)} stored), fastest of {3 * rounds}; ratios against the decode")
print("alone, and against the decode into new bytes of the known size (what a caller that knew it would do):")
for name, times in results.items():
    print(f"  {name:18} {min(times) * 1000:7.2f} ms  {min(times) / base:.2f}x  {min(times) / new:.2f}x")
lib.pt_decompressor_free(decompressor)
