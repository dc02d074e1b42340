"""append against datappend: one batch leaves both archive files, and
tells, what datappend runs on files of those names and contents leave and
print; every failure leaves the archive as it was."""
import fcntl
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import warnings

from support import SOURCE, files_of, packtools, random_bytes, run, text, working_directory, write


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
    "names that collide": (existing, [("A.BIN", b"new A"), (b"LONGNAME12345.BIN", b"cut to 12"),
                                      (b"LONGNAME1234.TXT", b"the same 12"), (b"NEW.BIN", b"1"), ("NEW.BIN", b"2"),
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
            "data that is neither bytes nor a path": (TypeError, None,
                                                      lambda: packtools.append("A.DAT", [("A", b"a"), ("B", 7)])),
            "a str that names no file": (packtools.Error, packtools.Status.REFUSED,
                                         lambda: packtools.append("A.DAT", [("A", b"a"), ("B", "no such file")])),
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

    def test_items_that_use_the_archive_are_refused_not_waited_for(self):
        # In a child process: before the refusal, these waited forever.
        child = """
import sys, threading
sys.path.insert(0, sys.argv[1])
import packtools
use = sys.argv[2]
seen, readers = [], []
def read_elsewhere():
    with packtools.Archive("A.DAT") as archive:
        seen.extend(entry.name for entry in archive)
def items():
    yield "NEW1.BIN", b"1"
    if use == "Archive":
        packtools.Archive("A.DAT")
    elif use == "append":
        packtools.append("./A.DAT", [("X.BIN", b"x")])
    elif use == "append to a data file sharing the directory file":
        packtools.append("A.2.DAT", [("X.BIN", b"x")], share_directory=True)
    elif use == "Archive in another thread":
        readers.append(threading.Thread(target=read_elsewhere))
        readers[0].start()  # waits for the batch, as any other reader
    yield "NEW2.BIN", b"2"
try:
    packtools.append("A.DAT", items())
except packtools.Error as error:
    print(error.status.name, error.message)
if use == "Archive in another thread":
    readers[0].join()
    print(" ".join(seen))
"""
        cases = {
            "Archive": "ARGUMENT",
            "append": "ARGUMENT",
            "append to a data file sharing the directory file": "ARGUMENT",
            "Archive in another thread": "OLD.BIN A.BIN OLD2.BIN NEW1.BIN NEW2.BIN",
        }
        for use, told in cases.items():
            with self.subTest(use), tempfile.TemporaryDirectory() as folder:
                existing(folder)
                before = files_of(folder)
                try:
                    done = subprocess.run([sys.executable, "-c", child, os.path.join(SOURCE, "python"), use],
                                          cwd=folder, capture_output=True, text=True, timeout=120, check=False)
                except subprocess.TimeoutExpired:
                    self.fail("the append waited for its own lock")
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertTrue(done.stdout.startswith(told), done.stdout)
                if told == "ARGUMENT":
                    self.assertIn("it would wait for its own lock forever", done.stdout)
                    self.assertEqual(files_of(folder), before)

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


class LockedArchive:
    """Holds the data file's lock as another process's append would."""

    def __init__(self, path):
        self.file = open(path, "rb")  # noqa: SIM115 - closed by release()
        self.releasing = threading.Lock()
        fcntl.flock(self.file, fcntl.LOCK_EX)

    def release(self):
        with self.releasing:
            if not self.file.closed:
                fcntl.flock(self.file, fcntl.LOCK_UN)
                self.file.close()


class BatchSettingsTest(unittest.TestCase):
    def test_wait_limits_the_wait_for_a_busy_archive(self):
        for wait in (0, 0.2):
            with self.subTest(wait=wait), tempfile.TemporaryDirectory() as folder, working_directory(folder):
                existing(folder)
                before = files_of(folder)
                holder = LockedArchive("A.DAT")
                # Let go after a minute all the same, so that an append that
                # waits for ever ends (and fails the test).
                watchdog = threading.Timer(60, holder.release)
                watchdog.start()
                try:
                    with self.assertRaises(packtools.BusyError) as caught:
                        packtools.append("A.DAT", [("NEW.BIN", b"new")], wait=wait)
                finally:
                    watchdog.cancel()
                    watchdog.join()
                    holder.release()
                self.assertIsInstance(caught.exception, packtools.Error)
                self.assertEqual(caught.exception.status, packtools.Status.BUSY)
                self.assertIn("A.DAT", caught.exception.message)
                self.assertEqual(files_of(folder), before)
        for wait in (-1, float("nan")):
            with self.subTest(wait=wait), tempfile.TemporaryDirectory() as folder, working_directory(folder):
                with self.assertRaises(ValueError):
                    packtools.append("A.DAT", [("NEW.BIN", b"new")], wait=wait)
                self.assertEqual(os.listdir(folder), [])

    def test_a_long_wait_is_told_while_it_lasts(self):
        with tempfile.TemporaryDirectory() as folder, working_directory(folder), \
                warnings.catch_warnings(record=True) as told:
            warnings.simplefilter("always")
            existing(folder)
            holder = LockedArchive("A.DAT")

            def release_once_told():
                for _ in range(6000):  # up to a minute, for a busy machine
                    if told:
                        break
                    time.sleep(0.01)
                holder.release()

            releaser = threading.Thread(target=release_once_told)
            releaser.start()
            try:
                notices = packtools.append("A.DAT", [("NEW.BIN", b"new")])
            finally:
                releaser.join()
                holder.release()
            waiting = [n for n in notices if n.kind == packtools.NoticeKind.WAITING]
            self.assertEqual(len(waiting), 1, notices)
            self.assertIn("A.DAT", waiting[0].text)
            self.assertEqual([str(w.message) for w in told], [f"packtools: {waiting[0].text}"])
            with packtools.Archive("A.DAT") as archive:
                self.assertEqual(archive.entries[-1].name, "NEW.BIN")

    def test_a_directory_file_without_its_data_file_is_refused(self):
        def leftover(folder):
            os.remove(os.path.join(folder, "A.DAT"))

        cases = [  # (what is done to the archive, the data path, share_directory, the file the message names)
            ("the data file deleted", leftover, "A.DAT", False, None),
            ("the data file deleted, sharing asked for", leftover, "A.DAT", True, None),
            ("a temporary name deriving the same directory file", None, "A.DAT.tmp", False, None),
            ("a second data file", None, "A.2.DAT", False, "A.DAT"),
        ]
        for case, prepare, data_path, share, named in cases:
            with self.subTest(case), tempfile.TemporaryDirectory() as folder, working_directory(folder):
                existing(folder)
                if prepare:
                    prepare(folder)
                before = files_of(folder)
                with self.assertRaises(packtools.Error) as caught:
                    packtools.append(data_path, [("NEW.BIN", b"new")], share_directory=share)
                self.assertEqual(caught.exception.status, packtools.Status.REFUSED)
                if named:
                    self.assertIn(named, caught.exception.message)
                self.assertEqual(files_of(folder), before)
        with tempfile.TemporaryDirectory() as folder, working_directory(folder):
            existing(folder)
            packtools.append("A.2.DAT", [("NEW.BIN", b"new")], share_directory=True)
            with packtools.Archive("A.2.DAT") as archive:
                self.assertEqual(archive.read(archive.find("NEW.BIN")), b"new")
                self.assertEqual(archive.entry_count, 4)


if __name__ == "__main__":
    unittest.main()
