"""Bytes-like inputs reach the library where they are: no copy of a
bytearray, a memoryview (read-only ones included, such as a view of bytes)
or a slice of one, in compress, decompress, append, sync and from_buffers.
Measured by what Python allocates (tracemalloc), which a copy would show
and the library's own memory does not."""
import os
import tempfile
import tracemalloc
import unittest

from support import packtools, random_bytes, working_directory

SIZE = 16 << 20
# Far less than SIZE: what a call allocates besides its output.
SLACK = 1 << 20


def peak(call):
    """The most Python allocated at once during call()."""
    tracemalloc.start()
    try:
        tracemalloc.reset_peak()
        call()
        return tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()


def views(data):
    """The forms of the same bytes that are passed without a copy."""
    return {"bytes": data, "memoryview of bytes": memoryview(data), "read-only slice": memoryview(b"-" + data)[1:],
            "bytearray": bytearray(data), "memoryview of a bytearray": memoryview(bytearray(data)),
            "read-only view of a bytearray": memoryview(bytearray(data)).toreadonly()}


class NoCopyTest(unittest.TestCase):
    def test_compress_and_decompress_read_the_input_where_it_is(self):
        # Zeros: the output is small, so a copy of the input would show.
        zeros = bytes(SIZE)
        packed = packtools.compress(zeros)
        baseline = peak(lambda: packtools.compress(zeros))  # the output's buffer
        for form, data in views(zeros).items():
            with self.subTest(form):
                self.assertLess(peak(lambda: packtools.compress(data)), baseline + SLACK)
        # A stored container: decoding allocates its output, not the input.
        stored = random_bytes(1 << 16, 1) * (SIZE >> 16)
        stored = packtools.compress(stored, threads=1)
        baseline = peak(lambda: packtools.decompress(stored))
        for form, data in views(stored).items():
            with self.subTest(form):
                self.assertLess(peak(lambda: packtools.decompress(data)), baseline + SLACK)
        self.assertEqual(packtools.decompress(memoryview(packed)), zeros)

    def test_append_sync_and_from_buffers_copy_nothing_in_python(self):
        data = random_bytes(1 << 16, 2) * (SIZE >> 16)
        for form, view in views(data).items():
            for call in ("append", "append allow", "sync", "from_buffers"):
                with self.subTest(form=form, call=call), tempfile.TemporaryDirectory() as folder, \
                        working_directory(folder):
                    if call == "from_buffers":
                        packtools.append("A.DAT", [("A", data)])
                        with open("A.DAT", "rb") as file:
                            stored = form_of(form, file.read())
                        with open("A.dir", "rb") as file:
                            directory = file.read()

                        def read():
                            with packtools.Archive.from_buffers(stored, directory) as archive:
                                self.assertEqual(archive.entries[0].size, SIZE)
                        self.assertLess(peak(read), SLACK)
                        continue
                    run = {"append": lambda: packtools.append("A.DAT", [("A", view)]),
                           "append allow": lambda: packtools.append("A.DAT", [("A", view)], duplicates="allow"),
                           "sync": lambda: packtools.sync("A.DAT", [("A", view)])}[call]
                    self.assertLess(peak(run), SLACK)
                    with packtools.Archive("A.DAT") as archive:
                        self.assertEqual(archive.read("A"), data)


def form_of(form, data):
    """`data` in the form views() names."""
    return views(data)[form]


if __name__ == "__main__":
    unittest.main()
