"""Items given as file paths, and compress=True: append and sync read the
files while the batch is written, as datpack does, and store what datpack
stores for the same files."""
import os
import pathlib
import tempfile
import unittest

from support import files_of, packtools, random_bytes, run, text, write


def make_files(folder):
    """Small and large files (past what one worker compresses whole)."""
    sizes = {"a.txt": text(40000, 1), "b.bin": random_bytes(3000, 2), "empty": b"",
             "big.txt": text(2_500_000, 3), "c.txt": text(70000, 4)}
    os.makedirs(os.path.join(folder, "src"), exist_ok=True)
    for name, data in sizes.items():
        write(os.path.join(folder, "src", name), data)
    return list(sizes)


class PathItemsTest(unittest.TestCase):
    def test_paths_store_what_datpack_stores(self):
        for compress in (False, True):
            with self.subTest(compress=compress), tempfile.TemporaryDirectory() as folder:
                names = make_files(folder)
                sources = [os.path.join(folder, "src", name) for name in names]
                status, _, err = run("datpack", *(["-c"] if compress else []), "D.DAT", *sources, cwd=folder)
                self.assertEqual(status, 0, err)
                # str and os.PathLike paths, and bytes for one item.
                items = [(name, pathlib.Path(path) if i % 2 else path) for i, (name, path) in
                         enumerate(zip(names, sources))]
                items[1] = (names[1], open(sources[1], "rb").read())
                packtools.append(os.path.join(folder, "P.DAT"), items, compress=compress, threads=2)
                files = files_of(folder)
                self.assertEqual(files["P.DAT"], files["D.DAT"])
                self.assertEqual(files["P.dir"], files["D.dir"])
                packtools.sync(os.path.join(folder, "S.DAT"), items, compress=compress)
                files = files_of(folder)
                self.assertEqual(files["S.DAT"], files["D.DAT"])
                self.assertEqual(files["S.dir"], files["D.dir"])

    def test_a_file_that_cannot_be_stored_refuses_the_batch(self):
        with tempfile.TemporaryDirectory() as folder:
            names = make_files(folder)
            archive = os.path.join(folder, "A.DAT")
            packtools.append(archive, [("first", b"kept")])
            before = files_of(folder)
            for bad, expected in ((os.path.join(folder, "missing"), "cannot read"),
                                  (os.path.join(folder, "src"), "cannot read")):
                for compress in (False, True):
                    with self.subTest(bad=bad, compress=compress):
                        items = [(names[0], os.path.join(folder, "src", names[0])), ("bad", bad)]
                        with self.assertRaises(packtools.Error) as raised:
                            packtools.append(archive, items, compress=compress)
                        self.assertEqual(raised.exception.status, packtools.Status.REFUSED)
                        self.assertIn(expected, str(raised.exception))
                        self.assertEqual(files_of(folder), before)

    def test_skip_identical_compares_files_with_compressed_entries(self):
        with tempfile.TemporaryDirectory() as folder:
            names = make_files(folder)
            archive = os.path.join(folder, "A.DAT")
            items = [(name, os.path.join(folder, "src", name)) for name in names]
            items.append(("bytes.txt", text(5000, 9)))
            packtools.append(archive, items, compress=True)
            before = files_of(folder)
            notices = packtools.append(archive, items, compress=True, duplicates="skip-identical")
            self.assertEqual([n.kind for n in notices], [packtools.NoticeKind.IDENTICAL] * len(items))
            self.assertEqual(files_of(folder), before)
            # One file edited: its name now holds other bytes.
            write(items[0][1], text(40001, 1))
            with self.assertRaises(packtools.DuplicateNameError):
                packtools.append(archive, items, compress=True, duplicates="skip-identical")
            self.assertEqual(files_of(folder), before)


if __name__ == "__main__":
    unittest.main()
