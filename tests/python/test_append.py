"""append against datappend: one batch leaves both archive files, and
tells, what datappend runs on files of those names and contents leave and
print; every failure leaves the archive as it was."""
import fcntl
import os
import signal
import tempfile
import threading
import unittest

from support import files_of, packtools, random_bytes, run, text, working_directory, write


def by_datappend(folder, items):
    """The items through datappend runs, one file per item; returns what
    they printed on standard error."""
    said = ""
    for name, data in items:
        name = os.fsencode(name)
        write(os.path.join(os.fsencode(folder), name), bytes(data))
        status, _, err = run("datappend", "A.DAT", name, cwd=folder)
        assert status == 0, err
        said += err
        os.remove(os.path.join(os.fsencode(folder), name))
    return said


def existing(folder):
    by_datappend(folder, [("OLD.BIN", random_bytes(100, 1)), ("A.BIN", b"old bytes"), ("OLD2.BIN", b"")])


TEXT = text(5000, 2)
# (what the folder holds first, the items, the duplicates= choice)
CASES = {
    "onto a new archive": (None, [("A.BIN", random_bytes(700, 3)), ("EMPTY.BIN", b""),
                                  ("TEXT.VLX", packtools.compress(TEXT)), ("B.BIN", b"b")], "refuse"),
    "onto an existing archive": (existing, [("NEW.BIN", TEXT), ("BARE.VLX", packtools.compress(TEXT, bare=True))],
                                 "skip-identical"),
    "names that collide": (existing, [("A.BIN", b"new A"), ("LONGNAME12345.BIN", b"cut to 12"),
                                      ("LONGNAME1234.TXT", b"the same 12"), (b"NEW.BIN", b"1"), ("NEW.BIN", b"2"),
                                      ("\u00e9t\u00e9.BIN", b"accents"), (b"\xe9t\xe9.BIN", b"latin-1 bytes")],
                           "allow"),
    "bytes-like data": (None, [("BA.BIN", bytearray(b"bytearray")), ("MV.BIN", memoryview(TEXT)[10:900]),
                               ("RO.BIN", memoryview(b"read-only view")), ("STEP.BIN", memoryview(TEXT)[::3])],
                        "refuse"),
}


class AppendTest(unittest.TestCase):
    def test_one_batch_equals_datappend_runs(self):
        for case, (prepare, items, duplicates) in CASES.items():
            with self.subTest(case), tempfile.TemporaryDirectory() as expected, \
                    tempfile.TemporaryDirectory() as actual:
                for folder in (expected, actual):
                    if prepare:
                        prepare(folder)
                said = by_datappend(expected, items)
                with working_directory(actual):
                    notices = packtools.append("A.DAT", iter(items), duplicates=duplicates)
                self.assertEqual(files_of(actual), files_of(expected))
                self.assertEqual("".join(f"datappend: {n.text}\n" for n in notices), said)
                self.assertTrue(all(n.kind == packtools.NoticeKind.NAME_TAKEN for n in notices))
                with packtools.Archive(os.path.join(actual, "A.DAT")) as archive:
                    stored = archive.entries[-len(items):]
                    self.assertEqual([archive.read(e.index) for e in stored], [bytes(d) for _, d in items])


class AppendFailureTest(unittest.TestCase):
    def assert_leaves_the_archive(self, prepare, call, expected, status=None):
        with tempfile.TemporaryDirectory() as folder:
            if prepare:
                prepare(folder)
            before = files_of(folder)
            with working_directory(folder), self.assertRaises(expected) as caught:
                call()
            self.assertEqual(files_of(folder), before)
            if status is not None:
                self.assertEqual(caught.exception.status, status)
            return caught.exception

    def test_failures_leave_the_archive_as_it_was(self):
        def items_then_failure():
            yield "A.BIN", b"a"
            raise RuntimeError("the build broke")

        def not_an_archive(folder):
            write(os.path.join(folder, "A.DAT"), b"plain text, not an archive\n" * 10)

        cases = {
            "an exception from the items": (RuntimeError, None, lambda: packtools.append("A.DAT", items_then_failure())),
            "an item that is no pair": (ValueError, None, lambda: packtools.append("A.DAT", [("A", b"a"), b"B.BIN"])),
            "str data": (TypeError, None, lambda: packtools.append("A.DAT", [("A", b"a"), ("B", "text")])),
            "a zero byte in a name": (ValueError, None, lambda: packtools.append("A.DAT", [("A", b"a"), ("B\0", b"")])),
            "a directory file as data path": (packtools.Error, packtools.Status.REFUSED,
                                              lambda: packtools.append("A.dir", [("A", b"a")])),
        }
        for prepare in (None, existing):
            for case, (expected, status, call) in cases.items():
                with self.subTest(case, existing=prepare is not None):
                    self.assert_leaves_the_archive(prepare, call, expected, status)
        error = self.assert_leaves_the_archive(not_an_archive, lambda: packtools.append("A.DAT", [("A", b"a")]),
                                               packtools.Error, packtools.Status.REFUSED)
        with tempfile.TemporaryDirectory() as folder:
            not_an_archive(folder)
            write(os.path.join(folder, "A"), b"a")
            status, _, err = run("datappend", "A.DAT", "A", cwd=folder)
            self.assertEqual(status, 1)
            self.assertEqual(err, f"datappend: {error.message}\n")

    def test_an_archive_open_in_this_process_is_refused_not_waited_for(self):
        # The open archive A.DAT holds A.dir too, which A.2.DAT shares.
        for appended in ("A.DAT", "./A.DAT", "A.2.DAT"):
            def append_while_open():
                with packtools.Archive("A.DAT"):
                    packtools.append(appended, [("NEW.BIN", b"new")])

            with self.subTest(appended):
                error = self.assert_leaves_the_archive(existing, append_while_open, packtools.Error,
                                                       packtools.Status.ARGUMENT)
                self.assertIn("close it", error.message)

    def test_ctrl_c_while_the_items_are_read_stops_the_batch(self):
        read = []

        def items():
            for i in range(5):
                read.append(i)
                if i == 1:
                    signal.raise_signal(signal.SIGINT)
                yield f"N{i}.BIN", b"item"

        self.assert_leaves_the_archive(existing, lambda: packtools.append("A.DAT", items()), KeyboardInterrupt)
        self.assertEqual(read, [0, 1])

    def test_ctrl_c_while_waiting_for_the_lock_stops_the_batch(self):
        main = threading.main_thread().ident

        def append_while_locked():
            with open("A.DAT", "rb") as other:
                fcntl.flock(other, fcntl.LOCK_EX)  # as another process's append holds it
                # The lock is let go after a while, so that a batch that
                # missed the signal ends (and changes the archive).
                timers = [threading.Timer(0.5, lambda: signal.pthread_kill(main, signal.SIGINT)),
                          threading.Timer(5, lambda: fcntl.flock(other, fcntl.LOCK_UN))]
                for timer in timers:
                    timer.start()
                try:
                    packtools.append("A.DAT", [("NEW.BIN", b"new")])
                finally:
                    for timer in timers:
                        timer.cancel()
                        timer.join()

        self.assert_leaves_the_archive(existing, append_while_locked, KeyboardInterrupt)
        self.assertIs(signal.getsignal(signal.SIGINT), signal.default_int_handler)


if __name__ == "__main__":
    unittest.main()
