"""compress and decompress against the vorlex and unvorlex programs."""
import array
import os
import tempfile
import threading
import unittest

from support import packtools, random_bytes, read, run, text, vorlex, write

INPUTS = {
    "empty": b"",
    "one byte": b"A",
    "runs": b"\0" * 5000 + b"x" * 14 + b"y" * 4109 + b"z" * 4110,
    "text": text(20000, 1),
    "random": random_bytes(3000, 2),
    "several blocks": text(150000, 3) + random_bytes(20000, 4),
}


class CompressTest(unittest.TestCase):
    def test_equals_vorlex_in_both_forms_and_decodes_back(self):
        for name, data in INPUTS.items():
            for bare in (False, True):
                with self.subTest(name, bare=bare):
                    compressed = packtools.compress(data, bare=bare)
                    self.assertEqual(compressed, vorlex(data, bare=bare))
                    self.assertEqual(packtools.decompress(compressed), data)
                    self.assertEqual(packtools.decompress(compressed, bare=bare), data)

    def test_bytes_like_inputs(self):
        data = INPUTS["text"]
        expected = packtools.compress(data)
        words = array.array("I", data[:2000])
        for name, value, equals in [
            ("bytearray", bytearray(data), data),
            ("memoryview of bytes", memoryview(data), data),
            ("slice of a memoryview", memoryview(data)[100:5000], data[100:5000]),
            ("strided memoryview", memoryview(data)[::2], data[::2]),
            ("array of ints", words, words.tobytes()),
        ]:
            with self.subTest(name):
                self.assertEqual(packtools.compress(value), packtools.compress(equals))
                self.assertEqual(packtools.decompress(packtools.compress(value)), equals)
        self.assertEqual(packtools.decompress(bytearray(expected)), data)
        with self.assertRaises(TypeError):
            packtools.compress("text is not bytes")

    def test_threads_share_nothing(self):
        # Each thread keeps its own contexts: the same bytes as one thread.
        datas = [text(30000 + 1000 * i, 10 + i) for i in range(6)]
        expected = [packtools.compress(d) for d in datas]
        results = {}

        def work(i):
            for _ in range(3):
                out = packtools.compress(datas[i])
                results[i] = (out, packtools.decompress(out))

        threads = [threading.Thread(target=work, args=(i,)) for i in range(len(datas))]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        for i, data in enumerate(datas):
            self.assertEqual(results[i], (expected[i], data))


class DecompressErrorTest(unittest.TestCase):
    def test_damaged_inputs_fail_as_unvorlex_fails(self):
        container = vorlex(INPUTS["text"])
        bare = vorlex(INPUTS["text"], bare=True)
        flipped = bytearray(container)
        flipped[12] ^= 0xFF
        cases = {
            "truncated container": (container[:-20], False),
            "record size damaged": (bytes(flipped), False),
            "bare chain cut short": (bare[: len(bare) // 2], False),
            "container read as bare": (container, True),
            "one zero byte short of a record": (b"\x05\x00", False),
            "garbage": (random_bytes(100, 7), False),
        }
        with tempfile.TemporaryDirectory() as folder:
            for name, (data, as_bare) in cases.items():
                with self.subTest(name):
                    path = os.path.join(folder, "in.vlx")
                    write(path, data)
                    status, _, err = run("unvorlex", *(["-bare"] if as_bare else []), path,
                                         os.path.join(folder, "out"))
                    self.assertEqual(status, 1)
                    with self.assertRaises(packtools.Error) as caught:
                        packtools.decompress(data, bare=as_bare)
                    error = caught.exception
                    self.assertEqual(error.status, packtools.Status.DATA)
                    self.assertIsNotNone(error.offset)
                    self.assertEqual(err, f"unvorlex: {path}: {error}\n")
                    self.assertEqual(str(error), f"offset {error.offset}: {error.message}")


if __name__ == "__main__":
    unittest.main()
