"""The build scripts of docs/python.md, run as a user would run them: their
archives equal vorlex + datappend runs, a second run changes nothing (also
when two appends run at once), the sync script follows edits, deletions and
additions, and a 12-byte collision or a directory file left without its
data file is refused before anything is written."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from support import SOURCE, files_of, packtools, random_bytes, read, run, text, vorlex, write
from test_duplicates import at_once


def example_script(title="## Example: a build script that packs a folder"):
    with open(os.path.join(SOURCE, "docs", "python.md"), encoding="utf-8") as file:
        page = file.read()
    example = page[page.index(title):]
    return re.search(r"```python\n(.*?)```", example, re.S).group(1)


FILES = {"b.txt": text(80000, 1), "a.bin": random_bytes(3000, 2), "empty": b"",
         "a_long_name_of_a_file.txt": text(500, 3)}
ENVIRONMENT = dict(os.environ, PYTHONPATH=os.path.join(SOURCE, "python"), PYTHONDONTWRITEBYTECODE="1")


def prepared(work, title=None, script_name="pack_folder.py"):
    """The script and a folder of FILES in `work`; returns the command that
    packs that folder into work/OUT.DAT."""
    script = os.path.join(work, script_name)
    write(script, (example_script(title) if title else example_script()).encode())
    folder = os.path.join(work, "in")
    os.mkdir(folder)
    for name, data in FILES.items():
        write(os.path.join(folder, name), data)
    return [sys.executable, script, folder, os.path.join(work, "OUT.DAT")]


def by_programs(work, files):
    """work/expected/OUT.DAT and OUT.dir as vorlex and datappend runs leave
    them for `files`, in sorted order, onto a missing archive."""
    expected = os.path.join(work, "expected")
    shutil.rmtree(expected, ignore_errors=True)
    os.mkdir(expected)
    for name in sorted(files):
        write(os.path.join(expected, name), vorlex(files[name]))
        status, _, err = run("datappend", "OUT.DAT", name, cwd=expected)
        assert status == 0, err
        os.remove(os.path.join(expected, name))
    return read(os.path.join(expected, "OUT.DAT")), read(os.path.join(expected, "OUT.dir"))


class DocsExampleTest(unittest.TestCase):
    def test_pack_folder(self):
        with tempfile.TemporaryDirectory() as work:
            command = prepared(work)
            folder, expected = os.path.join(work, "in"), os.path.join(work, "expected")
            os.mkdir(expected)
            for name in sorted(FILES):
                write(os.path.join(expected, name), vorlex(FILES[name]))
                status, _, err = run("datappend", "OUT.DAT", name, cwd=expected)
                self.assertEqual(status, 0, err)
                os.remove(os.path.join(expected, name))
            archive = os.path.join(work, "OUT.DAT")

            def pack():
                return subprocess.run(command, capture_output=True, text=True, env=ENVIRONMENT, check=False)

            self.assertEqual(pack().returncode, 0)
            self.assertEqual((read(archive), read(os.path.join(work, "OUT.dir"))),
                             (read(os.path.join(expected, "OUT.DAT")), read(os.path.join(expected, "OUT.dir"))))
            before = files_of(work)
            again = pack()
            self.assertEqual((again.returncode, again.stdout), (0, "pack_folder: 0 added, 4 already there\n"))
            write(os.path.join(folder, "a_long_name_of_another.txt"), b"new")
            refused = pack()
            self.assertNotEqual(refused.returncode, 0)
            self.assertIn('pack_folder: a_long_name_of_another.txt: its entry name "a_long_name_" is also the entry '
                          'name of a_long_name_of_a_file.txt in this run', refused.stderr)
            self.assertEqual(files_of(work), before)

            # A clean step that deletes the data files only: the directory
            # file left behind is no archive to start anew.
            os.remove(os.path.join(folder, "a_long_name_of_another.txt"))
            os.remove(archive)
            before = files_of(work)
            refused = pack()
            self.assertNotEqual(refused.returncode, 0)
            self.assertIn("OUT.DAT", refused.stderr)
            self.assertEqual(files_of(work), before)

    @unittest.skipUnless(os.path.isdir("/proc/self/fd"), "needs /proc to see processes wait")
    def test_two_builds_at_once_add_each_file_once(self):
        with tempfile.TemporaryDirectory() as work:
            command = prepared(work)
            packtools.append(os.path.join(work, "OUT.DAT"), [("OTHER", b"there before")])
            outputs = at_once(self, work, [command, command], env=ENVIRONMENT, data="OUT.DAT")
            self.assertEqual(sorted(outputs), ["pack_folder: 0 added, 4 already there\n",
                                               "pack_folder: 4 added, 0 already there\n"])
            with packtools.Archive(os.path.join(work, "OUT.DAT")) as archive:
                self.assertEqual([entry.name for entry in archive],
                                 ["OTHER"] + [name[:12] for name in sorted(FILES)])

    def test_sync_folder_follows_edits_deletions_and_additions(self):
        with tempfile.TemporaryDirectory() as work:
            command = prepared(work, "## Example: a build script that follows the folder", "sync_folder.py")
            folder, archive = os.path.join(work, "in"), os.path.join(work, "OUT.DAT")

            def synced():
                done = subprocess.run(command, capture_output=True, text=True, env=ENVIRONMENT, check=False)
                self.assertEqual(done.returncode, 0, done.stderr)
                return done.stdout

            self.assertEqual(synced(), "sync_folder: 4 files, 4 stored anew\n")
            self.assertEqual((read(archive), read(os.path.join(work, "OUT.dir"))), by_programs(work, FILES))
            inode = os.stat(archive).st_ino
            self.assertEqual(synced(), f"sync_folder: {archive} is up to date (4 files)\n")
            self.assertEqual(os.stat(archive).st_ino, inode)

            files = dict(FILES, **{"b.txt": FILES["b.txt"] + b"edited", "c.new": text(2000, 4)})
            del files["a.bin"]
            os.remove(os.path.join(folder, "a.bin"))
            for name in ("b.txt", "c.new"):
                write(os.path.join(folder, name), files[name])
            self.assertEqual(synced(), "sync_folder: 4 files, 2 stored anew\n")
            self.assertEqual((read(archive), read(os.path.join(work, "OUT.dir"))), by_programs(work, files))

            shutil.rmtree(os.path.join(work, "expected"))
            before = files_of(work)
            write(os.path.join(folder, "a_long_name_of_another.txt"), b"new")
            refused = subprocess.run(command, capture_output=True, text=True, env=ENVIRONMENT, check=False)
            self.assertNotEqual(refused.returncode, 0)
            self.assertIn('sync_folder: a_long_name_of_another.txt: its entry name "a_long_name_" is also the entry '
                          'name of a_long_name_of_a_file.txt in this run', refused.stderr)
            self.assertEqual(files_of(work), before)


if __name__ == "__main__":
    unittest.main()
