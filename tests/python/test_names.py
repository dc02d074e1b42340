"""Names as Python users expect them: Entry.name a str decoded as file
names are and raw_name the stored bytes; a str name that does not fit 12
bytes refused rather than cut inside a character; bytes names cut as
datappend cuts a file's name. And the OSErrors of files the system denies
or lacks, as open() and zipfile raise them."""
import errno
import json
import os
import subprocess
import sys
import tempfile
import unittest

from support import SOURCE, files_of, packtools, run, write

# (name given, the 12-byte field it is stored as, or None when refused)
NAME_ROWS = [
    ("11-byte str", "\u00e9t\u00e9_ABC.X", "\u00e9t\u00e9_ABC.X".encode()),
    ("12-byte str", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9".encode()),
    ("13-byte str, cut between characters", "ABCDEFGHIJKLM", None),
    ("13-byte str, cut inside a character", "ABCDEFGHIJK\u00e9", None),
    ("13-byte bytes, cut inside a character", b"ABCDEFGHIJK\xc3\xa9", b"ABCDEFGHIJK\xc3"),
    ("bytes that are not UTF-8", b"\xe9t\xe9.BIN", b"\xe9t\xe9.BIN"),
]


class NameTest(unittest.TestCase):
    def test_names_are_stored_as_datappend_stores_them_or_refused(self):
        for case, name, stored in NAME_ROWS:
            for call in ("append", "sync"):
                with self.subTest(case=case, call=call), tempfile.TemporaryDirectory() as folder:
                    path = os.path.join(folder, "A.DAT")
                    items = [("FIRST", b"1"), (name, b"data")]
                    if stored is None:
                        with self.assertRaises(ValueError) as caught:
                            getattr(packtools, call)(path, items)
                        # It names the 12 bytes the name would become.
                        self.assertIn(repr(os.fsencode(name)[:12]), str(caught.exception))
                        self.assertEqual(os.listdir(folder), [])
                        continue
                    getattr(packtools, call)(path, items)
                    with packtools.Archive(path) as archive:
                        entry = archive.entries[1]
                        self.assertEqual((entry.raw_name, entry.name), (stored, os.fsdecode(stored)))
                        self.assertEqual(archive.namelist()[1], entry.name)
                        # The str and the bytes both find it.
                        self.assertEqual((archive.find(entry.name), archive.find(entry.raw_name)), (1, 1))
                        self.assertEqual(archive.read(entry.name), b"data")
                    # What datappend stores for a file of that name.
                    with tempfile.TemporaryDirectory() as other:
                        for item_name, data in items:
                            write(os.path.join(os.fsencode(other), os.fsencode(item_name)), data)
                            status, _, err = run("datappend", "A.DAT", os.fsencode(item_name), cwd=other)
                            self.assertEqual(status, 0, err)
                        self.assertEqual(files_of(other)["A.dir"], files_of(folder)["A.dir"])


def run_python(code, *arguments, unprivileged=False):
    """Runs `code` in a fresh interpreter with the package on its path, as
    the user nobody when `unprivileged` and this runs as root (root reads
    any file); returns what it printed, parsed as JSON."""
    command = [sys.executable, "-c", code, *arguments]
    if unprivileged and os.geteuid() == 0:
        command = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", *command]
    environment = dict(os.environ, PYTHONPATH=os.path.join(SOURCE, "python"), PYTHONDONTWRITEBYTECODE="1")
    done = subprocess.run(command, capture_output=True, text=True, env=environment, check=False)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


# Each call on the archive at sys.argv[1]; prints the exception it raised.
CALLS = r"""
import json, sys, packtools
path = sys.argv[1]
calls = {"Archive": lambda: packtools.Archive(path),
         "append": lambda: packtools.append(path, [("X", b"x")]),
         "sync": lambda: packtools.sync(path, [("X", b"x")])}
seen = {}
for name in sys.argv[2:]:
    try:
        calls[name]()
        seen[name] = None
    except Exception as error:
        seen[name] = [type(error).__name__, isinstance(error, FileNotFoundError), isinstance(error, PermissionError),
                      isinstance(error, packtools.Error), getattr(error, "errno", None),
                      getattr(error, "filename", None), str(error)]
print(json.dumps(seen))
"""


class OSErrorTest(unittest.TestCase):
    def test_missing_and_unreadable_archives_raise_what_open_raises(self):
        unprivileged = os.geteuid() == 0
        if unprivileged and subprocess.run(["setpriv", "--version"], capture_output=True).returncode != 0:
            self.skipTest("runs as root, which reads any file, and setpriv is missing to run as nobody")
        with tempfile.TemporaryDirectory() as top:
            # Each case in a short folder and in one so deep that the
            # library's messages run past pt_error's 255 bytes: the reason
            # at their end still tells the kind of error.
            deep = os.path.join(top, "d" * 120, "e" * 120)
            os.makedirs(deep)
            for folder in (top, os.path.dirname(deep), deep):
                os.chmod(folder, 0o755)  # nobody may look into it
            for folder in (top, deep):
                missing = os.path.join(folder, "NONE.DAT")
                packtools.append(os.path.join(folder, "A.DAT"), [("OLD", b"old")])
                packtools.append(os.path.join(folder, "B.DAT"), [("OLD", b"old")])
                os.chmod(os.path.join(folder, "A.DAT"), 0)  # the data file denied
                os.chmod(os.path.join(folder, "B.dir"), 0)  # the directory file denied
            before = files_of(top) if not unprivileged else None
            # (path, the calls, (FileNotFoundError, PermissionError, errno))
            rows = [row for folder in (top, deep) for row in [
                (os.path.join(folder, "NONE.DAT"), ["Archive"], (True, False, errno.ENOENT)),
                (os.path.join(folder, "A.DAT"), ["Archive", "append", "sync"], (False, True, errno.EACCES)),
                (os.path.join(folder, "B.DAT"), ["Archive", "append", "sync"], (False, True, errno.EACCES))]]
            for path, calls, (not_found, denied, code) in rows:
                seen = run_python(CALLS, path, *calls, unprivileged=unprivileged and denied)
                for call in calls:
                    with self.subTest(path=path, call=call):
                        kind, is_not_found, is_denied, is_error, told_errno, filename, text = seen[call]
                        self.assertEqual((is_not_found, is_denied, is_error, told_errno, filename),
                                         (not_found, denied, True, code, path), seen[call])
                        self.assertIn(os.path.dirname(path), text)  # the whole path, however long
            for folder in (top, deep):
                self.assertFalse(os.path.exists(os.path.join(folder, "NONE.DAT")))
                for name in ("A.DAT", "B.dir"):
                    os.chmod(os.path.join(folder, name), 0o644)
            if before is not None:
                self.assertEqual(files_of(top), before)
            with packtools.Archive(os.path.join(deep, "A.DAT")) as archive:
                self.assertEqual(archive.namelist(), ["OLD"])

    def test_a_file_in_use_on_windows_is_a_permission_error(self):
        # The library's words on Windows for a sharing or lock violation; no
        # Windows Python runs here, so the message is handed in as it comes.
        from packtools._errors import make_error
        failure = make_error("cannot open the data file C:\\G\\A.DAT: File is in use by another program",
                             packtools.Status.IO)
        self.assertIsInstance(failure, packtools.AccessDeniedError)
        self.assertIsInstance(failure, PermissionError)
        self.assertEqual((failure.errno, failure.status), (errno.EACCES, packtools.Status.IO))


if __name__ == "__main__":
    unittest.main()
