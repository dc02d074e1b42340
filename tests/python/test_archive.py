"""Archive against datinfo: entries as `datinfo list` gives them, read and
read_decoded as `datinfo extract [-d] --index N` writes or refuses."""
import errno
import fcntl
import itertools
import os
import pathlib
import re
import tempfile
import threading
import tracemalloc
import unittest

from support import packtools, random_bytes, run, text, vorlex, write


def build_archive(folder):
    """An archive made by datappend of a container, a bare chain, plain and
    empty data, a damaged container, a name used twice, a name cut to 12
    bytes and a file that could not be opened."""
    files = [
        ("TEXT.VLX", vorlex(text(70000, 1))),
        ("BARE.VLX", vorlex(text(3000, 2), bare=True)),
        ("PLAIN.BIN", random_bytes(500, 3)),
        ("EMPTY.BIN", b""),
        ("DAMAGED.VLX", vorlex(text(3000, 4))[:-9]),
        ("PLAIN.BIN", b"other bytes under the same name"),
        ("LONGNAME1234.TXT", vorlex(b"twelve")),
        ("MISSING", None),
    ]
    for name, data in files:
        if data is not None:
            write(os.path.join(folder, name), data)
        status, _, err = run("datappend", "A.DAT", name, cwd=folder)
        assert status == 0, err
        if data is not None:
            os.remove(os.path.join(folder, name))
    return os.path.join(folder, "A.DAT")


def listed(path):
    status, out, err = run("datinfo", "list", path)
    lines = [line.split("\t") for line in out.decode().splitlines() if not line.startswith("#")]
    return [packtools.Entry(int(i), name, int(size), int(offset), name.encode())
            for i, name, size, offset, _ in lines]


def plain(archive, index):
    """Whether entry `index` holds bytes that are no vorlex file at all."""
    try:
        archive.read_decoded(index)
    except packtools.Error as error:
        return error.status == packtools.Status.NOT_COMPRESSED
    return False


class ArchiveTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.path = build_archive(self.folder.name)

    def tearDown(self):
        self.folder.cleanup()

    def assert_reads_as_datinfo_extracts(self, archive):
        for entry in listed(self.path):
            for decoded in (False, True):
                with self.subTest(entry=entry.index, decoded=decoded):
                    status, out, err = run("datinfo", "extract", *(["-d"] if decoded else []), "--index",
                                           str(entry.index), self.path, "-")
                    read = archive.read_decoded if decoded else archive.read
                    if status == 0 and decoded and plain(archive, entry.index):
                        # datinfo extract -d writes bytes that are no vorlex
                        # file as stored; read_decoded tells them apart.
                        self.assertEqual(archive.read(entry.index), out)
                    elif status == 0:
                        self.assertEqual(read(entry.index), out)
                    else:
                        with self.assertRaises(packtools.Error) as caught:
                            read(entry.index)
                        # What datinfo names (the entry, or the decoder's
                        # reason); its extract words a refusal more briefly.
                        self.assertIn(caught.exception.message.split(":")[0], err)

    def test_entries_and_reads_equal_datinfo(self):
        with packtools.Archive(self.path) as archive:
            self.assertEqual(archive.entries, listed(self.path))
            self.assertEqual(list(archive), listed(self.path))
            self.assertEqual([archive.entry(i) for i in range(archive.entry_count)], listed(self.path))
            self.assertEqual(archive.entries[6].name, "LONGNAME1234")
            self.assertEqual(archive.entries[6].raw_name, b"LONGNAME1234")
            self.assert_reads_as_datinfo_extracts(archive)
            with self.assertRaises(packtools.Error) as caught:
                archive.read_decoded(2)
            self.assertEqual(caught.exception.status, packtools.Status.NOT_COMPRESSED)
            with self.assertRaises(packtools.Error) as caught:
                archive.read_decoded(4)
            self.assertEqual(caught.exception.status, packtools.Status.DATA)
            for index in (8, -1):
                with self.assertRaises(IndexError):
                    archive.read(index)

    def test_entries_past_the_end_are_refused_as_datinfo_refuses_them(self):
        entries = listed(self.path)
        os.truncate(self.path, entries[5].offset + 3)  # cuts into the second PLAIN.BIN
        with packtools.Archive(self.path) as archive:
            self.assert_reads_as_datinfo_extracts(archive)
            with self.assertRaises(packtools.Error) as caught:
                archive.read(5)
            self.assertEqual(caught.exception.status, packtools.Status.DATA)

    def test_find(self):
        with packtools.Archive(self.path) as archive:
            for name, index in [("TEXT.VLX", 0), (b"BARE.VLX", 1), ("PLAIN.BIN", 2), ("PLAIN.BIN   ", 2),
                                ("LONGNAME1234", 6), ("MISSING", 7)]:
                with self.subTest(name):
                    self.assertEqual(archive.find(name), index)
            for name, status in [("NOPE", packtools.Status.NOT_FOUND), ("text.vlx", packtools.Status.NOT_FOUND),
                                 ("PLAIN", packtools.Status.NOT_FOUND),
                                 ("LONGNAME1234.other", packtools.Status.ARGUMENT)]:
                with self.subTest(name), self.assertRaises(packtools.Error) as caught:
                    archive.find(name)
                self.assertEqual(caught.exception.status, status)
                self.assertIn("12 bytes" if status == packtools.Status.ARGUMENT else "no entry", caught.exception.message)
            with self.assertRaises(ValueError):
                archive.find("A\0B")

    def test_closed_archive_raises(self):
        archive = packtools.Archive(self.path)
        with archive:
            pass
        self.assertTrue(archive.closed)
        archive.close()  # a second close is allowed
        for call in (lambda: archive.entries, lambda: archive.read(0), lambda: archive.read_decoded(0),
                     lambda: archive.find("TEXT.VLX"), lambda: list(archive), lambda: archive.entry(0)):
            with self.assertRaises(ValueError):
                call()

    def test_wait_for_an_append_gives_up(self):
        # A descriptor of its own holds the lock, as an append of another
        # program would: flock locks belong to the open file.
        with open(self.path, "rb") as holder:
            fcntl.flock(holder, fcntl.LOCK_EX)
            for wait in (0, 0.2):
                with self.subTest(wait), self.assertRaises(packtools.BusyError) as caught:
                    packtools.Archive(self.path, wait=wait)
                self.assertEqual(caught.exception.status, packtools.Status.BUSY)
                self.assertIn(self.path + ": in use by another program", caught.exception.message)
            with self.assertRaises(ValueError):
                packtools.Archive(self.path, wait=-1)
        with packtools.Archive(self.path, wait=0) as archive:
            self.assertEqual(archive.find("TEXT.VLX"), 0)

    def test_missing_archive(self):
        missing = os.path.join(self.folder.name, "NONE.DAT")
        with self.assertRaises(packtools.Error) as caught:
            packtools.Archive(missing)
        self.assertEqual(caught.exception.status, packtools.Status.MISSING)
        self.assertIn(missing, caught.exception.message)
        self.assertFalse(os.path.exists(missing))
        # As open() and zipfile: a FileNotFoundError with errno and filename.
        with self.assertRaises(FileNotFoundError) as caught:
            packtools.Archive(pathlib.Path(missing))
        self.assertEqual((caught.exception.errno, caught.exception.filename), (errno.ENOENT, pathlib.Path(missing)))
        self.assertIsInstance(caught.exception, packtools.MissingArchiveError)

    def test_the_reading_calls_of_zipfile(self):
        listing = listed(self.path)
        with packtools.Archive(self.path) as archive:
            self.assertEqual(len(archive), len(listing))
            self.assertEqual(archive.namelist(), [entry.name for entry in listing])
            # Names: the first entry of a name, exactly, as str or bytes; a
            # name of 13 bytes is in no archive, even when its first 12 are.
            for name, expected in (("TEXT.VLX", True), (b"PLAIN.BIN", True), ("LONGNAME1234", True),
                                   ("LONGNAME1234.TXT", False), ("NONE", False), ("text.vlx", False), (3, False)):
                with self.subTest(name=name):
                    self.assertEqual(name in archive, expected)
            self.assertEqual(archive.read("PLAIN.BIN"), archive.read(2))
            self.assertEqual(archive.read(b"TEXT.VLX"), archive.read(0))
            self.assertEqual(archive.read_decoded("TEXT.VLX"), archive.read_decoded(0))
            # A name no entry has is a KeyError, as zipfile raises; so is one
            # of more than 12 bytes, never read as the entry its first 12
            # bytes name ("LONGNAME1234" holds LONGNAME1234.TXT).
            for call in (archive.read, archive.read_decoded, archive.open, archive.find,
                         lambda name: archive.extract(name, os.path.join(self.folder.name, "out"))):
                for name, status in (("NONE", packtools.Status.NOT_FOUND),
                                     ("LONGNAME1234.TXT", packtools.Status.ARGUMENT),
                                     (b"LONGNAME1234\xc3", packtools.Status.ARGUMENT)):
                    with self.subTest(call=call, name=name), self.assertRaises(KeyError) as caught:
                        call(name)
                    self.assertIsInstance(caught.exception, packtools.NameNotFoundError)
                    self.assertEqual(caught.exception.status, status)
            self.assertFalse(os.path.exists(os.path.join(self.folder.name, "out")))

    def test_open_streams_what_read_and_read_decoded_give(self):
        with packtools.Archive(self.path) as archive:
            for entry in listed(self.path):
                for decoded in (False, True):
                    with self.subTest(entry=entry.index, decoded=decoded):
                        whole = archive.read_decoded if decoded else archive.read
                        try:
                            expected = whole(entry.index)
                        except packtools.Error as error:
                            with self.assertRaises(packtools.Error) as caught:
                                with archive.open(entry.index, decoded=decoded) as file:
                                    file.read()
                            self.assertEqual((caught.exception.status, caught.exception.offset),
                                             (error.status, error.offset))
                            continue
                        with archive.open(entry.index, decoded=decoded) as file:
                            pieces = iter(lambda: file.read(7), b"")
                            self.assertEqual(b"".join(pieces), expected)
            with archive.open("TEXT.VLX", decoded=True) as file:
                self.assertEqual(list(file), archive.read_decoded("TEXT.VLX").splitlines(keepends=True))
            left_open = archive.open(0)
        with self.assertRaises(ValueError):
            left_open.read()

    def test_extract_writes_what_datinfo_extract_writes(self):
        with packtools.Archive(self.path) as archive:
            for index, decoded in ((0, True), (2, False), (1, True)):
                with self.subTest(index=index, decoded=decoded):
                    ours, theirs = (os.path.join(self.folder.name, f"{who}{index}") for who in ("ours", "theirs"))
                    status, _, err = run("datinfo", "extract", *(["-d"] if decoded else []), "--index", str(index),
                                         self.path, theirs)
                    self.assertEqual(status, 0, err)
                    archive.extract(index, pathlib.Path(ours), decoded=decoded)
                    with open(ours, "rb") as mine, open(theirs, "rb") as datinfo:
                        self.assertEqual(mine.read(), datinfo.read())
                    with self.assertRaises(packtools.Error) as caught:
                        archive.extract(index, ours, decoded=decoded)
                    self.assertEqual(caught.exception.status, packtools.Status.EXISTS)
                    archive.extract("PLAIN.BIN", ours, replace=True)
                    with open(ours, "rb") as replaced:
                        self.assertEqual(archive.read("PLAIN.BIN"), replaced.read())
            with self.assertRaises(packtools.Error) as caught:
                archive.extract(4, os.path.join(self.folder.name, "damaged"), decoded=True)
            self.assertEqual(caught.exception.status, packtools.Status.DATA)
            self.assertFalse(os.path.exists(os.path.join(self.folder.name, "damaged")))

    def test_check_reports_what_datinfo_check_reports(self):
        entries = listed(self.path)
        for decode in (False, True):
            with self.subTest(decode=decode):
                _, out, err = run("datinfo", "check", *(["-d"] if decode else []), self.path)
                lines = (out + err.encode()).decode().splitlines()
                with packtools.Archive(self.path) as archive:
                    problems = archive.check(decode=decode)
                self.assertTrue(problems)
                for problem in problems:
                    self.assertTrue(any(line.endswith(f"{problem.severity}: {problem.text}") for line in lines),
                                    (problem, lines))
        self.assertTrue(entries)

    def test_an_archive_in_memory_reads_as_its_files(self):
        with open(self.path, "rb") as data, open(self.path[:-4] + ".dir", "rb") as directory:
            data_bytes, directory_bytes = data.read(), directory.read()
        with packtools.Archive(self.path) as on_disk, \
                packtools.Archive.from_buffers(data_bytes, bytearray(directory_bytes), "A.DAT") as in_memory:
            self.assertEqual(list(in_memory), list(on_disk))
            self.assertEqual(in_memory.read("TEXT.VLX"), on_disk.read("TEXT.VLX"))
            self.assertEqual(in_memory.read_decoded(1), on_disk.read_decoded(1))
            with in_memory.open(0, decoded=True) as file:
                self.assertEqual(file.read(), on_disk.read_decoded(0))

    def test_threads_read_one_archive(self):
        with packtools.Archive(self.path) as archive:
            expected = [archive.read_decoded(i) for i in (0, 1, 6)]
            results = []

            def work():
                results.append([archive.read_decoded(i) for i in (0, 1, 6)])

            threads = [threading.Thread(target=work) for _ in range(4)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            self.assertEqual(results, [expected] * 4)


class StatusTest(unittest.TestCase):
    def test_status_lists_every_status_of_the_library(self):
        header = os.path.join(os.path.dirname(__file__), "..", "..", "include", "packtools", "errors.h")
        with open(header, encoding="utf-8") as file:
            declared = {name: int(number) for name, number in
                        re.findall(r"^\s*PT_(?:ERROR_)?([A-Z_]+) = (\d+)", file.read(), re.MULTILINE)}
        self.assertEqual({status.name: status.value for status in packtools.Status}, declared)


class HugeDirectoryTest(unittest.TestCase):
    def test_iterating_a_directory_that_claims_millions_of_entries_costs_little_memory(self):
        # A directory file of 72 MB that takes 4 KB on disk: a hole that
        # reads as two million entries of zeros after the real one.
        with tempfile.TemporaryDirectory() as folder:
            write(os.path.join(folder, "A.BIN"), b"the real one")
            status, _, err = run("datappend", "A.DAT", "A.BIN", cwd=folder)
            self.assertEqual(status, 0, err)
            directory = os.path.join(folder, "A.dir")
            os.truncate(directory, os.path.getsize(directory) + 36 * 2_000_000)
            zeros = packtools.Entry(0, "\0" * 12, 0, 0, b"\0" * 12)
            tracemalloc.start()
            try:
                with packtools.Archive(os.path.join(folder, "A.DAT")) as archive:
                    self.assertEqual(archive.entry_count, 2_000_001)
                    first = list(itertools.islice(archive, 1000))
                    last = archive.entry(2_000_000)
                    _, peak = tracemalloc.get_traced_memory()
            finally:
                tracemalloc.stop()
            self.assertEqual(first[0].name, "A.BIN")
            self.assertEqual(first[1:], [zeros._replace(index=i) for i in range(1, 1000)])
            self.assertEqual(last, zeros._replace(index=2_000_000))
            self.assertLess(peak, 4 << 20)  # the list of every entry takes hundreds of MB


if __name__ == "__main__":
    unittest.main()
