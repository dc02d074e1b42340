"""Archive.extractall: every entry of an archive into one folder, under the
names and with the refusals of `datinfo extract --all`.

An entry goes under its stored name when that is a plain file name that
no earlier entry of the run took. Otherwise it gets a fallback name: the
stored name made safe (a slash, a backslash, every control byte and the
leading dots become "_"; a name of nothing but dots becomes "entry"), a
dot and the entry's index; should that be taken too, ".2", ".3", ...
follow it. A fallback name holds no path separator, so every file lands
inside the folder. The names taken are remembered for the first 65536
entries only, so memory stays bounded however many entries a directory
file claims; past them every entry gets its fallback name, which holds its
index and so no later entry takes.

The folder is opened once through the library, and every file is created
through that handle and renamed onto its name when complete: a name is
never followed, a symbolic link, pipe, device or folder under it is never
written through or replaced, and an existing file is replaced (by a
rename, never in place) only when asked. The files are made durable
together at the end, by one sync of the folder's file system.
"""
from __future__ import annotations

import ctypes
import os
import stat
import typing

if typing.TYPE_CHECKING:
    from _typeshed import StrOrBytesPath

from ._errors import Error, Status
from ._library import (PT_ENTRY_ELSEWHERE, PT_EXTRACT_DECODE, PT_EXTRACT_NO_SYNC, PT_EXTRACT_REPLACE, PtEntry,
                       PtError, error_from, lib)

# The names taken are remembered for this many entries (datinfo's bound).
NAMES_REMEMBERED = 1 << 16
# Entries read per library call.
_CHUNK = 256


class Extracted(typing.NamedTuple):
    """What extractall did with one entry, as the line `datinfo extract
    --all` prints for it.

    result is "written" (the stored bytes), "decoded" (with decoded=True, a
    vorlex file), "skipped" (an existing file, or a symbolic link or other
    non-file under the name), "failed" (`reasons` says why), or "not in
    this data file" (another data file's entry of a shared directory file:
    no failure). fallback says why the entry did not get its stored name
    (datinfo's words: "not a plain file name", "entry 3 has the name",
    "past the first 65536 entries"), or is None. path is where the entry
    went (the folder joined with its file name), None for another data
    file's entry. reasons are the messages datinfo prints on standard error
    for it."""

    index: int  # type: ignore[assignment]  # the field, in place of tuple.index
    name: str
    result: str
    fallback: str | None
    path: str | None
    reasons: tuple[str, ...]


class ExtractAllError(Error):
    """extractall wrote every entry it could, but not all of them: an
    existing file it would not replace, or an entry that failed. The others
    are in the folder. ``results`` holds an Extracted for every entry; the
    message counts those not written, as datinfo's last line does, and the
    status is the first of their failures' (Status.EXISTS for a file that
    is there)."""

    def __init__(self, message: str, status: int, results: list[Extracted]) -> None:
        super().__init__(message, status)
        self.results = results


def is_plain_file_name(name: bytes) -> bool:
    """Whether a stored name can be a file name in the folder as it is: not
    empty, not "." and holding no "..", no slash, no backslash and no
    control byte (a zero byte would cut it short, a line ending makes a file
    that scripts trip over)."""
    if not name or name == b"." or b".." in name:
        return False
    return not any(byte in (0x2F, 0x5C, 0x7F) or byte < 0x20 for byte in name)


def safe_base(name: bytes) -> bytes:
    """The stored name made safe for a fallback name, without the index."""
    if not name.strip(b"."):
        return b"entry"
    stem = name.lstrip(b".")
    base = b"_" * (len(name) - len(stem)) + stem
    return bytes(0x5F if byte in (0x2F, 0x5C, 0x7F) or byte < 0x20 else byte for byte in base)


class OutputNames:
    """The file name of each entry of one run, in the entries' order."""

    def __init__(self) -> None:
        self._taken: dict[bytes, int] = {}

    def next(self, index: int, stored: bytes) -> tuple[bytes, str | None]:
        """(the file name of entry `index`, stored as `stored`; why it is
        a fallback name, or None); the name is taken."""
        remembered = len(self._taken) < NAMES_REMEMBERED
        why = None
        if not remembered:
            why = f"past the first {NAMES_REMEMBERED} entries"
        elif not is_plain_file_name(stored):
            why = "not a plain file name"
        elif stored in self._taken:
            why = f"entry {self._taken[stored]} has the name"
        name = stored
        if why is not None:
            fallback = safe_base(stored) + b"." + str(index).encode()
            name = fallback
            k = 2
            while name in self._taken:
                name = fallback + b"." + str(k).encode()
                k += 1
        if remembered:
            self._taken.setdefault(name, index)
        return name, why


def _have_folder(folder: bytes) -> None:
    """The folder, created when it is missing (its parent must exist); a
    symbolic link to a folder is that folder. Raises OSError otherwise."""
    if os.path.isdir(folder):
        return
    if os.path.lexists(folder):
        raise NotADirectoryError(20, os.strerror(20), os.fsdecode(folder))
    os.mkdir(folder)


def _path_in_folder(folder: bytes, name: bytes) -> bytes:
    return folder + name if not folder or folder.endswith(b"/") else folder + b"/" + name


def _entries(handle: int) -> typing.Iterator[tuple[int, PtEntry, int]]:
    """Every entry of the archive with its place, a chunk at a time."""
    first = 0
    while True:
        count = lib.pt_archive_entry_count(handle)
        wanted = min(_CHUNK, count - first)
        if wanted <= 0:
            return
        entries = (PtEntry * wanted)()
        places = (ctypes.c_int * wanted)()
        copied = ctypes.c_size_t()
        error = PtError()
        status = lib.pt_archive_entries(handle, first, wanted, entries, places, ctypes.byref(copied),
                                        ctypes.byref(error))
        if status != Status.OK:
            raise error_from(status, error)
        if copied.value == 0:
            return
        for i in range(copied.value):
            yield first + i, entries[i], places[i]
        first += copied.value


def _extract_one(handle: int, index: int, folder_handle: int, name: bytes, path: bytes, decoded: bool,
                 replace: bool) -> tuple[str, list[str], int]:
    """Writes one entry; returns (its result, the reasons, the status)."""
    shown = os.fsdecode(path)
    # Only a regular file is ever replaced. This look only gives the clearer
    # message: the library never follows the name, even when it changes
    # meanwhile.
    try:
        mode: int | None = os.lstat(path).st_mode
    except OSError:
        mode = None
    if mode is not None and not stat.S_ISREG(mode):
        link = stat.S_ISLNK(mode)
        return "skipped", [shown + (": a symbolic link; not followed or replaced" if link
                                    else ": not a regular file; not replaced")], Status.EXISTS
    flags = (PT_EXTRACT_REPLACE if replace else 0) | PT_EXTRACT_NO_SYNC
    error = PtError()
    status = Status.NOT_COMPRESSED
    result = "written"
    if decoded:
        status = lib.pt_archive_extract_entry_into(handle, index, folder_handle, name, flags | PT_EXTRACT_DECODE,
                                                   None, ctypes.byref(error))
        if status == Status.OK:
            result = "decoded"
    # Bytes that are no vorlex file are written as they are stored.
    if status == Status.NOT_COMPRESSED:
        status = lib.pt_archive_extract_entry_into(handle, index, folder_handle, name, flags, None,
                                                   ctypes.byref(error))
    if status == Status.OK:
        return result, [], status
    reason = error_from(status, error).message
    if status == Status.EXISTS:
        return "skipped", [reason + " (replace=True replaces it)"], status
    if status == Status.REFUSED:
        reason += "; reading an archive never changes it"
    return "failed", [reason], status


def extract_all(handle: int, data_path: bytes, folder: StrOrBytesPath, decoded: bool,
                replace: bool) -> list[Extracted]:
    """Archive.extractall's work on an open handle (see there)."""
    folder_path = os.fsencode(folder)
    if b"\0" in folder_path:
        raise ValueError(f"the folder holds a zero byte: {folder!r}")
    _have_folder(folder_path)
    folder_handle = ctypes.c_void_p()
    error = PtError()
    status = lib.pt_output_folder_open(folder_path, ctypes.byref(folder_handle), ctypes.byref(error))
    if status != Status.OK:
        raise error_from(status, error)
    try:
        names = OutputNames()
        results: list[Extracted] = []
        failures: list[int] = []
        for index, entry, place in _entries(handle):
            stored = bytes(entry.name).rstrip(b" ")
            if place == PT_ENTRY_ELSEWHERE:
                results.append(Extracted(index, os.fsdecode(stored), "not in this data file", None, None, ()))
                continue
            name, why = names.next(index, stored)
            path = _path_in_folder(folder_path, name)
            into = typing.cast(int, folder_handle.value)
            result, reasons, status = _extract_one(handle, index, into, name, path, decoded, replace)
            results.append(Extracted(index, os.fsdecode(stored), result, why, os.fsdecode(path), tuple(reasons)))
            if result in ("skipped", "failed"):
                failures.append(status)
        # The files written, made durable together.
        status = lib.pt_output_folder_sync(folder_handle, ctypes.byref(error))
        if status != Status.OK:
            raise error_from(status, error)
    finally:
        lib.pt_output_folder_close(folder_handle)
    if failures:
        count = len(failures)
        raise ExtractAllError(f"{os.fsdecode(data_path)}: {count} {'entry was' if count == 1 else 'entries were'} "
                              "not written", failures[0], results)
    return results
