"""Writes the wheel of the Python package packtools with libpacktools.so.1
inside, as wheels of compiled libraries carry theirs:
packtools-VERSION-py3-none-PLATFORM.whl (py3: any Python 3, none: no
extension module, PLATFORM: the machine the library was built for).

A wheel is a zip file that pip unpacks into site-packages as it lies:
  packtools/*.py, packtools/py.typed   the package, as in the source tree
  packtools/libpacktools.so.1          the library, which the package loads
                                       before any other copy
  packtools-VERSION.dist-info/         METADATA (name, version, summary,
                                       description, from pyproject.toml),
                                       WHEEL (format version and tag),
                                       LICENSE, top_level.txt, and RECORD
RECORD lists every file with its size and sha256 (unpadded urlsafe base64),
except itself; it comes last. The name, summary and version come from
pyproject.toml, the one source of the package's metadata, and the version
must be the project's: a wheel never carries a library of another release.

Standard library only (Python 3.11 or later, for tomllib). Every entry has
the same date (SOURCE_DATE_EPOCH when set) and entries are in a fixed
order, so the same inputs give the same bytes.

Usage: python3 make_wheel.py --library FILE --version VERSION --license FILE
                             --out DIRECTORY [--strip PROGRAM]
"""
import argparse
import base64
import hashlib
import os
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import time
import tomllib
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE = "packtools"
LIBRARY_NAME = "libpacktools.so.1"


def platform_tag():
    """linux_x86_64 and the like: the platform's name with '-' and '.' as '_'."""
    return sysconfig.get_platform().replace("-", "_").replace(".", "_")


def metadata(project, license_name):
    urls = "".join(f"Project-URL: {label}, {url}\n" for label, url in project.get("urls", {}).items())
    classifiers = "".join(f"Classifier: {c}\n" for c in project.get("classifiers", []))
    requires = f"Requires-Python: {project['requires-python']}\n" if "requires-python" in project else ""
    with open(os.path.join(HERE, project["readme"]), encoding="utf-8") as file:
        description = file.read()
    return (f"Metadata-Version: 2.1\nName: {project['name']}\nVersion: {project['version']}\n"
            f"Summary: {project['description']}\nLicense: {project['license']['text']}\n"
            f"{urls}{classifiers}{requires}License-File: {license_name}\n"
            f"Description-Content-Type: text/markdown\n\n{description}")


def record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode("ascii")
    return f"{name},sha256={digest},{len(data)}\n"


def main():
    parser = argparse.ArgumentParser(description="Writes the wheel of packtools with libpacktools inside.")
    parser.add_argument("--library", required=True, help="the built libpacktools.so.1")
    parser.add_argument("--version", required=True, help="the project's version")
    parser.add_argument("--license", required=True, help="the licence's file")
    parser.add_argument("--out", required=True, help="the folder for the wheel")
    parser.add_argument("--strip", help="strip, to take the library's symbol table out")
    arguments = parser.parse_args()

    with open(os.path.join(HERE, "pyproject.toml"), "rb") as file:
        project = tomllib.load(file)["project"]
    if project["version"] != arguments.version:
        sys.exit(f"make_wheel: pyproject.toml names version {project['version']}, "
                 f"the project is {arguments.version}")
    name, version = project["name"], project["version"]
    tag = f"py3-none-{platform_tag()}"
    dist_info = f"{name}-{version}.dist-info"

    files = []  # (name in the wheel, bytes, executable)
    package_dir = os.path.join(HERE, PACKAGE)
    for entry in sorted(os.listdir(package_dir)):
        if entry.endswith(".py") or entry == "py.typed":
            with open(os.path.join(package_dir, entry), "rb") as file:
                files.append((f"{PACKAGE}/{entry}", file.read()))
    with tempfile.TemporaryDirectory() as scratch:
        library = os.path.join(scratch, LIBRARY_NAME)
        shutil.copyfile(arguments.library, library)
        if arguments.strip:
            subprocess.run([arguments.strip, "--strip-unneeded", library], check=True)
        with open(library, "rb") as file:
            files.append((f"{PACKAGE}/{LIBRARY_NAME}", file.read()))
    with open(arguments.license, "rb") as file:
        files.append((f"{dist_info}/LICENSE", file.read()))
    files.append((f"{dist_info}/METADATA", metadata(project, "LICENSE").encode("utf-8")))
    files.append((f"{dist_info}/WHEEL", (f"Wheel-Version: 1.0\nGenerator: packtools make_wheel.py\n"
                                         f"Root-Is-Purelib: false\nTag: {tag}\n").encode("ascii")))
    files.append((f"{dist_info}/top_level.txt", f"{PACKAGE}\n".encode("ascii")))
    record = "".join(record_line(n, data) for n, data in files) + f"{dist_info}/RECORD,,\n"
    files.append((f"{dist_info}/RECORD", record.encode("utf-8")))

    # Zip dates start in 1980; the date is UTC, as SOURCE_DATE_EPOCH is.
    epoch = max(int(os.environ.get("SOURCE_DATE_EPOCH", "315532800")), 315532800)
    date = time.gmtime(epoch)[:6]
    os.makedirs(arguments.out, exist_ok=True)
    wheel = os.path.join(arguments.out, f"{name}-{version}-{tag}.whl")
    partial = wheel + ".part"
    with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED) as archive:
        for entry, data in files:
            info = zipfile.ZipInfo(entry, date)
            info.external_attr = 0o100644 << 16  # a regular file, rw-r--r--
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, data)
    os.replace(partial, wheel)
    print(wheel)


if __name__ == "__main__":
    main()
