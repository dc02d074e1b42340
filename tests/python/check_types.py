"""The package's type hints: `mypy --strict` on python/packtools and on every
Python block of docs/python.md (each as a script of its own), as a user's
checker sees them. Run by ctest as Python.Types; exits 77 (skipped) when
no python3 here can import mypy.

    python3 tests/python/check_types.py
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SKIPPED = 77


def interpreter_with_mypy():
    """The first python3 that imports mypy: Debian's (python3-mypy), this
    one, or the python3 on PATH."""
    for candidate in ("/usr/bin/python3", sys.executable, shutil.which("python3")):
        if candidate and os.path.exists(candidate) and subprocess.run(
                [candidate, "-c", "import mypy"], capture_output=True, check=False).returncode == 0:
            return candidate
    return None


def main():
    python = interpreter_with_mypy()
    if python is None:
        print("skipped: no python3 here imports mypy (Debian: apt-get install python3-mypy)")
        return SKIPPED
    with open(os.path.join(SOURCE, "docs", "python.md"), encoding="utf-8") as file:
        blocks = re.findall(r"```python\n(.*?)```", file.read(), re.S)
    with tempfile.TemporaryDirectory() as work:
        scripts = []
        for number, block in enumerate(blocks):
            scripts.append(os.path.join(work, f"docs_example_{number}.py"))
            with open(scripts[-1], "w", encoding="utf-8") as file:
                file.write(block)
        environment = dict(os.environ, MYPYPATH=os.path.join(SOURCE, "python"))
        command = [python, "-m", "mypy", "--strict", "--cache-dir", os.path.join(work, "cache"),
                   os.path.join(SOURCE, "python", "packtools"), *scripts]
        print(" ".join(command), flush=True)
        return subprocess.run(command, env=environment, check=False).returncode


if __name__ == "__main__":
    sys.exit(main())
