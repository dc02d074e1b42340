"""append's duplicates= against datpack: the same names refused with the same
lines, the same items left out, the same archive bytes; a refusal leaves
the archive as it was; and appends at the same time never both add a
name, since the check runs under the batch's lock."""
import fcntl
import os
import subprocess
import sys
import tempfile
import time
import unittest

from support import SOURCE, files_of, packtools, run, working_directory, write
from test_append import by_datappend, existing

DATPACK_OPTION = {"refuse": [], "skip-identical": ["--skip-identical"], "allow": ["--allow-duplicates"]}

# The archive `existing` holds OLD.BIN, A.BIN ("old bytes") and OLD2.BIN.
CASES = {
    "new names": [("N1.BIN", b"one"), ("N2.BIN", b"two")],
    "a name taken with the same bytes": [("A.BIN", b"old bytes"), ("NEW.BIN", b"new")],
    "a name taken with other bytes": [("NEW.BIN", b"new"), ("A.BIN", b"other bytes")],
    "12 bytes taken": [(b"OLD2.BIN.LONGER", b"")],
    "names twice in the call": [("X.BIN", b"x"), (b"LONGNAME12345.BIN", b"1"), (b"LONGNAME1234.TXT", b"2"),
                                ("X.BIN", b"x")],
}


def by_datpack(folder, items, duplicates):
    """datpack on files of those names and bytes; returns (status, its
    lines on standard error without "datpack: ")."""
    # (Names longer than 12 bytes are given as bytes, which append cuts.)
    names = [os.fsdecode(name) for name, _ in items]
    for name, (_, data) in zip(names, items):
        write(os.path.join(folder, name), data)
    status, _, err = run("datpack", *DATPACK_OPTION[duplicates], "A.DAT", *names, cwd=folder)
    for name in set(names):
        os.remove(os.path.join(folder, name))
    return status, [line.removeprefix("datpack: ") for line in err.splitlines()]


class DuplicatesTest(unittest.TestCase):
    def test_choices_equal_datpack(self):
        for case, items in CASES.items():
            for duplicates in DATPACK_OPTION:
                with self.subTest(case, duplicates=duplicates), tempfile.TemporaryDirectory() as expected, \
                        tempfile.TemporaryDirectory() as actual:
                    for folder in (expected, actual):
                        existing(folder)
                    before = files_of(actual)
                    status, lines = by_datpack(expected, items, duplicates)
                    with working_directory(actual):
                        try:
                            notices = packtools.append("A.DAT", items, duplicates=duplicates)
                        except packtools.DuplicateNameError as error:
                            self.assertEqual(status, 1, lines)
                            self.assertEqual(list(error.problems) + ["A.DAT: nothing was added; the archive is as it was"],
                                             lines)
                            self.assertEqual(error.status, packtools.Status.REFUSED)
                            self.assertEqual(files_of(actual), before)
                            continue
                    self.assertEqual(status, 0, lines)
                    self.assertEqual(files_of(actual), files_of(expected))
                    self.assertEqual([n.text for n in notices if n.kind == packtools.NoticeKind.NAME_TAKEN], lines)
                    skipped = [n.name for n in notices if n.kind == packtools.NoticeKind.IDENTICAL]
                    self.assertEqual(skipped, [b"A.BIN"] if case == "a name taken with the same bytes" and
                                     duplicates == "skip-identical" else [])

    def test_skip_identical_reads_every_entry_of_the_name(self):
        # A.BIN twice, with bytes of the same size: the second entry holds
        # them. A damaged entry of the name (past the end of the data file)
        # counts as other bytes.
        with tempfile.TemporaryDirectory() as folder:
            by_datappend(folder, [("A.BIN", b"first 1234"), ("A.BIN", b"second one"), ("Z.BIN", b"z")])
            with working_directory(folder):
                notices = packtools.append("A.DAT", [("A.BIN", b"second one")], duplicates="skip-identical")
                self.assertEqual([(n.kind, n.text) for n in notices],
                                 [(packtools.NoticeKind.IDENTICAL, "A.BIN: left out, entry 1 of A.DAT holds the "
                                                                   "same bytes")])
                with packtools.Archive("A.DAT") as archive:
                    damaged = archive.entry(2)
                os.truncate("A.DAT", damaged.offset)
                with self.assertRaises(packtools.DuplicateNameError) as caught:
                    packtools.append("A.DAT", [("Z.BIN", b"z")], duplicates="skip-identical")
                self.assertIn("taken by entry 2 of A.DAT, which holds other bytes", caught.exception.message)

    def test_wrong_choice(self):
        with tempfile.TemporaryDirectory() as folder, working_directory(folder):
            with self.assertRaises(ValueError):
                packtools.append("A.DAT", [("A", b"a")], duplicates="skip")
            self.assertEqual(os.listdir(folder), [])


APPENDER = """
import sys
sys.path.insert(0, sys.argv[1])
import packtools
items = [(f"F{i}.BIN", bytes([i]) * 100) for i in range(20)]
try:
    notices = packtools.append(sys.argv[2], items, duplicates=sys.argv[3])
except packtools.DuplicateNameError as error:
    print("refused", len(error.problems))
else:
    print("added", len(items) - sum(n.kind == packtools.NoticeKind.IDENTICAL for n in notices))
"""


def holding_open(children, path):
    """How many of the child processes have the file at `path` open. The
    library waits for a lock by trying it in short steps, never blocked in
    the system's call, so /proc/locks shows no waiter: a child that opened
    the archive's data file is at its lock, or past it."""
    identity = os.stat(path)
    count = 0
    for child in children:
        folder = f"/proc/{child.pid}/fd"
        try:
            descriptors = os.listdir(folder)
        except OSError:
            continue
        for descriptor in descriptors:
            try:
                status = os.stat(os.path.join(folder, descriptor))
            except OSError:
                continue
            if (status.st_dev, status.st_ino) == (identity.st_dev, identity.st_ino):
                count += 1
                break
    return count


def at_once(test, folder, commands, env=None, data="A.DAT"):
    """Runs the commands while this process holds the lock of the data file
    `data` (in `folder`), lets it go once each of them has the file open
    (and so waits for the lock, or soon will), and returns their outputs:
    they all decide about the same archive."""
    data = os.path.join(folder, data)
    with open(data, "rb") as holder:
        fcntl.flock(holder, fcntl.LOCK_EX)
        children = [subprocess.Popen(command, cwd=folder, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True) for command in commands]
        try:
            for _ in range(6000):  # up to a minute, for a busy machine
                if holding_open(children, data) >= len(children) or any(c.poll() is not None for c in children):
                    break
                time.sleep(0.01)
        finally:
            fcntl.flock(holder, fcntl.LOCK_UN)
        outputs = [child.communicate(timeout=300) for child in children]
    test.assertEqual([child.returncode for child in children], [0] * len(children), outputs)
    return [out for out, _ in outputs]


class AppendsAtOnceTest(unittest.TestCase):
    @unittest.skipUnless(os.path.isdir("/proc/self/fd"), "needs /proc to see processes wait")
    def test_two_appends_at_once_add_each_name_once(self):
        command = [sys.executable, "-c", APPENDER, os.path.join(SOURCE, "python"), "A.DAT"]
        for duplicates, told in (("skip-identical", ["added 0\n", "added 20\n"]),
                                 ("refuse", ["added 20\n", "refused 20\n"])):
            with self.subTest(duplicates), tempfile.TemporaryDirectory() as folder:
                existing(folder)
                outputs = at_once(self, folder, [command + [duplicates]] * 2)
                self.assertEqual(sorted(outputs), told)
                with packtools.Archive(os.path.join(folder, "A.DAT")) as archive:
                    names = [entry.name for entry in archive]
                self.assertEqual(names, ["OLD.BIN", "A.BIN", "OLD2.BIN"] + [f"F{i}.BIN" for i in range(20)])


if __name__ == "__main__":
    unittest.main()
