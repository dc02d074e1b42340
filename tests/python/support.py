"""What the Python tests share: the built programs, seeded inputs and
temporary folders.

The tests import packtools from python/ in the source tree and load the
library named by PACKTOOLS_LIBRARY (ctest sets both, and the programs'
paths: VORLEX, UNVORLEX, DATAPPEND, DATINFO, DATPACK). Without those variables they
use build/release, so that `python3 -m unittest discover -s tests/python`
works from the source folder after a release build.
"""
import contextlib
import os
import random
import subprocess
import sys
import tempfile

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.path.join(SOURCE, "build", "release")
sys.path.insert(0, os.path.join(SOURCE, "python"))
os.environ.setdefault("PACKTOOLS_LIBRARY", os.path.join(BUILD, "lib", "libpacktools.so.1"))

import packtools  # noqa: E402 - after the path is set

PROGRAMS = {name: os.path.abspath(os.environ.get(name.upper(), os.path.join(BUILD, "bin", name)))
            for name in ("vorlex", "unvorlex", "datappend", "datinfo", "datpack")}


def run(program, *arguments, cwd=None):
    """Runs a built program; returns (status, stdout bytes, stderr text)."""
    done = subprocess.run([PROGRAMS[program], *arguments], cwd=cwd, capture_output=True, check=False)
    return done.returncode, done.stdout, done.stderr.decode("utf-8", "backslashreplace")


def vorlex(data, bare=False):
    """vorlex's output for a file holding `data`."""
    with tempfile.TemporaryDirectory() as folder:
        source, target = os.path.join(folder, "in"), os.path.join(folder, "out")
        write(source, data)
        status, _, err = run("vorlex", source, target, *(["-bare"] if bare else []))
        assert status == 1, f"vorlex ended with {status}: {err}"  # a completed run ends with 1
        return read(target)


def read(path):
    with open(path, "rb") as file:
        return file.read()


def write(path, data):
    with open(path, "wb") as file:
        file.write(data)


def files_of(folder):
    """Every file of a folder (not its folders) and its bytes."""
    return {name: read(os.path.join(folder, name)) for name in sorted(os.listdir(folder))
            if os.path.isfile(os.path.join(folder, name))}


@contextlib.contextmanager
def working_directory(folder):
    previous = os.getcwd()
    os.chdir(folder)
    try:
        yield
    finally:
        os.chdir(previous)


def random_bytes(size, seed, alphabet=256):
    generator = random.Random(seed)
    return bytes(generator.randrange(alphabet) for _ in range(size))


def text(size, seed):
    """Prose-like bytes: words of a small vocabulary, so there are matches."""
    generator = random.Random(seed)
    words = [b"archive", b"block", b"data", b"entry", b"the", b"of", b"vorlex", b"record", b"chain", b"name"]
    out = bytearray()
    while len(out) < size:
        out += generator.choice(words) + generator.choice([b" ", b" ", b", ", b".\n"])
    return bytes(out[:size])
