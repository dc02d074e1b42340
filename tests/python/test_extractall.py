"""Archive.extractall against `datinfo extract --all`: the same archives
into the same folders give the same files, the same result per entry, the
same refusals, and the same status (an ExtractAllError where datinfo ends
with 1)."""
import os
import shutil
import tempfile
import unittest

from support import packtools, random_bytes, run, text


def tricky_archive(folder):
    """An archive whose names need every rule: taken twice, a path, dots,
    empty, control bytes, a fallback name that an entry already has, a cut
    UTF-8 character; a vorlex file, a damaged one and plain bytes."""
    packed = packtools.compress(text(5000, 1))
    items = [(b"A.BIN", b"first"), (b"A.BIN", b"second"), (b"A.BIN.1", b"takes A.BIN's fallback"),
             (b"../x", b"a path"), (b"a/b", b"a folder"), (b".hidden", b"dot"), (b"..", b"dots"), (b"", b"empty"),
             (b"line\nbreak", b"control"), (b"ABCDEFGHIJK\xc3", b"cut"), (b"TEXT.VLX", packed),
             (b"DAMAGED.VLX", packed[:-9]), (b"PLAIN", random_bytes(300, 2)), (b"LINKED", b"through a link?")]
    path = os.path.join(folder, "A.DAT")
    packtools.append(path, items, duplicates="allow")
    return path


def shared_archive(folder):
    """R.1.DAT and R.2.DAT sharing R.dir: R.1.DAT's view holds R.2.DAT's
    entries, which it does not extract."""
    packtools.append(os.path.join(folder, "R.1.DAT"), [(b"ONE", b"1")])
    packtools.append(os.path.join(folder, "R.2.DAT"), [(b"TWO", b"2")], share_directory=True)
    packtools.append(os.path.join(folder, "R.1.DAT"), [(b"THREE", b"3")])
    return os.path.join(folder, "R.1.DAT")


def snapshot(folder):
    """Every name in the folder (as bytes) with its bytes, a link's target
    or "folder"."""
    seen = {}
    for name in os.listdir(os.fsencode(folder)):
        path = os.path.join(os.fsencode(folder), name)
        if os.path.islink(path):
            seen[name] = ("link", os.readlink(path))
        elif os.path.isdir(path):
            seen[name] = ("folder",)
        else:
            with open(path, "rb") as file:
                seen[name] = ("file", file.read())
    return seen


def with_existing(folder):
    """A folder that holds a file under a stored name, a link under
    another (to a file outside) and a folder under a third."""
    os.makedirs(folder)
    with open(os.path.join(folder, "PLAIN"), "wb") as file:
        file.write(b"there before")
    os.symlink(os.path.join("..", "outside"), os.path.join(folder, "LINKED"))
    os.mkdir(os.path.join(folder, "TEXT.VLX"))


# (case, the archive, what the work folder holds, the folder given, decoded, replace)
CASES = [
    ("a new folder", tricky_archive, None, "out", False, False),
    ("decoded", tricky_archive, None, "out", True, False),
    ("existing names, not replaced", tricky_archive, with_existing, "out", True, False),
    ("existing names, replaced", tricky_archive, with_existing, "out", False, True),
    ("a link to the folder", tricky_archive, lambda f: (os.mkdir(f + ".real"), os.symlink("out.real", f)), "out",
     False, False),
    ("a folder whose parent is missing", tricky_archive, None, "no/out", False, False),
    ("a file in the folder's place", tricky_archive, lambda f: open(f, "wb").close(), "out", False, False),
    ("a shared directory file", shared_archive, None, "out", False, False),
]


def by_datinfo(archive, folder, decoded, replace):
    """(status, [(index, result column)]) of datinfo extract --all."""
    options = (["-d"] if decoded else []) + (["-f"] if replace else [])
    status, out, _ = run("datinfo", "extract", "--all", *options, archive, folder)
    lines = [line.split(b"\t") for line in out.splitlines()]
    return status, [(int(fields[0]), fields[2].decode()) for fields in lines]


def result_column(extracted):
    """datinfo's third column for an Extracted."""
    if extracted.result == "not in this data file":
        return "skipped (not in this data file)"
    return extracted.result + (f" (fallback name: {extracted.fallback})" if extracted.fallback else "")


class ExtractAllTest(unittest.TestCase):
    def test_extractall_does_what_datinfo_extract_all_does(self):
        for case, make, prepare, given, decoded, replace in CASES:
            with self.subTest(case), tempfile.TemporaryDirectory() as work:
                source = os.path.join(work, "source")
                os.mkdir(source)
                archive = make(source)
                outcomes = {}
                for who in ("datinfo", "python"):
                    place = os.path.join(work, who)
                    os.mkdir(place)
                    with open(os.path.join(place, "outside"), "wb") as file:
                        file.write(b"outside the folder")
                    folder = os.path.join(place, given)
                    if prepare:
                        prepare(folder)
                    if who == "datinfo":
                        status, lines = by_datinfo(archive, folder, decoded, replace)
                    else:
                        try:
                            with packtools.Archive(archive) as opened:
                                results = opened.extractall(folder, decoded=decoded, replace=replace)
                            status = 0
                        except packtools.ExtractAllError as error:
                            status, results = 1, error.results
                        except OSError as error:
                            status, results = 1, [type(error).__name__]
                        lines = [(r.index, result_column(r)) for r in results] if status == 0 or results and \
                            isinstance(results[0], packtools.Extracted) else results
                    outcomes[who] = (status, lines, snapshot(place),
                                     snapshot(folder) if os.path.isdir(folder) else None)
                theirs, ours = outcomes["datinfo"], outcomes["python"]
                self.assertEqual(ours[0], theirs[0], (ours[1], theirs[1]))
                if theirs[1]:  # datinfo printed a line per entry
                    self.assertEqual(ours[1], theirs[1])
                else:
                    self.assertIn(ours[1], (["NotADirectoryError"], ["FileNotFoundError"]))
                self.assertEqual(ours[2:], theirs[2:])
                with open(os.path.join(work, "python", "outside"), "rb") as file:
                    self.assertEqual(file.read(), b"outside the folder")

    def test_results_and_error(self):
        with tempfile.TemporaryDirectory() as work:
            archive = tricky_archive(work)
            with packtools.Archive(archive) as opened:
                with self.assertRaises(packtools.ExtractAllError) as caught:
                    opened.extractall(os.path.join(work, "out"), decoded=True)  # DAMAGED.VLX fails
                results = caught.exception.results
                self.assertEqual(caught.exception.status, packtools.Status.DATA)
                self.assertIn("1 entry was not written", str(caught.exception))
                self.assertEqual([r.result for r in results if r.result != "written"], ["decoded", "failed"])
                self.assertEqual(results[1], packtools.Extracted(1, "A.BIN", "written", "entry 0 has the name",
                                                                 os.path.join(work, "out", "A.BIN.1"), ()))
                self.assertEqual(results[2].path, os.path.join(work, "out", "A.BIN.1.2"))
                # Again: every file is there, and only replace=True writes it.
                with self.assertRaises(packtools.ExtractAllError) as caught:
                    opened.extractall(os.path.join(work, "out"))
                self.assertEqual(caught.exception.status, packtools.Status.EXISTS)
                self.assertIn("replace=True", caught.exception.results[0].reasons[0])
                shutil.rmtree(os.path.join(work, "out"))
                self.assertEqual(len(opened.extractall(os.path.join(work, "out"))), len(opened))


if __name__ == "__main__":
    unittest.main()
