"""The build script of docs/python.md, run as a user would run it: its
archive equals vorlex + datappend runs, a second run changes nothing, and
a 12-byte collision is refused before anything is written."""
import os
import re
import subprocess
import sys
import tempfile
import unittest

from support import SOURCE, files_of, random_bytes, read, run, text, vorlex, write


def example_script():
    with open(os.path.join(SOURCE, "docs", "python.md"), encoding="utf-8") as file:
        page = file.read()
    example = page[page.index("## Example"):]
    return re.search(r"```python\n(.*?)```", example, re.S).group(1)


class DocsExampleTest(unittest.TestCase):
    def test_pack_folder(self):
        with tempfile.TemporaryDirectory() as work:
            script = os.path.join(work, "pack_folder.py")
            write(script, example_script().encode())
            folder, expected = os.path.join(work, "in"), os.path.join(work, "expected")
            os.mkdir(folder)
            os.mkdir(expected)
            files = {"b.txt": text(80000, 1), "a.bin": random_bytes(3000, 2), "empty": b"",
                     "a_long_name_of_a_file.txt": text(500, 3)}
            for name, data in files.items():
                write(os.path.join(folder, name), data)
            for name in sorted(files):
                write(os.path.join(expected, name), vorlex(files[name]))
                status, _, err = run("datappend", "OUT.DAT", name, cwd=expected)
                self.assertEqual(status, 0, err)
                os.remove(os.path.join(expected, name))
            archive = os.path.join(work, "OUT.DAT")

            environment = dict(os.environ, PYTHONPATH=os.path.join(SOURCE, "python"), PYTHONDONTWRITEBYTECODE="1")

            def pack():
                return subprocess.run([sys.executable, script, folder, archive], capture_output=True, text=True,
                                      env=environment, check=False)

            self.assertEqual(pack().returncode, 0)
            self.assertEqual((read(archive), read(os.path.join(work, "OUT.dir"))),
                             (read(os.path.join(expected, "OUT.DAT")), read(os.path.join(expected, "OUT.dir"))))
            before = files_of(work)
            again = pack()
            self.assertEqual((again.returncode, again.stdout), (0, "pack_folder: 0 added, 4 already there\n"))
            write(os.path.join(folder, "a_long_name_of_another.txt"), b"new")
            refused = pack()
            self.assertNotEqual(refused.returncode, 0)
            self.assertIn("are both stored as 'a_long_name_'", refused.stderr)
            self.assertEqual(files_of(work), before)


if __name__ == "__main__":
    unittest.main()
