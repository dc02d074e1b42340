"""Names taken twice: an item whose 12-byte name field equals another item's
of the same call, or an entry's already in the archive.

Readers look entries up by name and find the first, so a second entry of
a name is a file nobody finds. append refuses such items before anything
is written ("refuse"), leaves out an item whose name and bytes equal an
entry's ("skip-identical", so that running a build again adds nothing;
the same name with other bytes is still refused), or adds them as
datappend does, with its notice ("allow"). The lines say what datpack's
say for the same refusals.

The archive's entries are read through the open batch, under its
exclusive locks: no other append can slip in between the check and the
commit, so two builds at once never both add a name.
"""
from __future__ import annotations

import ctypes
import os
import typing

if typing.TYPE_CHECKING:
    from _typeshed import StrOrBytesPath

from . import _codec
from ._buffers import c_name
from ._errors import Error, Status
from ._library import PT_ENTRY_NAME_SIZE, PtEntry, PtError, error_from, lib

CHOICES = ("refuse", "skip-identical", "allow")


def name_field(name: bytes) -> bytes:
    """The name as an entry's field holds it: its first 12 bytes, then
    spaces."""
    return name[:PT_ENTRY_NAME_SIZE].ljust(PT_ENTRY_NAME_SIZE, b" ")


def shown(name: object) -> str:
    """An item's name as given, for a message."""
    return os.fsdecode(name) if isinstance(name, (bytes, bytearray)) else str(name)


def quoted(field: bytes) -> str:
    return '"' + field.rstrip(b" ").decode("utf-8", "backslashreplace") + '"'


def within_call(names: typing.Sequence[object], fields: typing.Sequence[bytes]) -> list[str]:
    """One line per item whose field an earlier item already has."""
    problems = []
    first: dict[bytes, int] = {}
    for i, field in enumerate(fields):
        earlier = first.setdefault(field, i)
        if earlier != i:
            problems.append(f"{shown(names[i])}: its entry name {quoted(field)} is also the entry name of "
                            f"{shown(names[earlier])} in this run")
    return problems


def against_archive(batch: ctypes.c_void_p, archive: str, names: typing.Sequence[object],
                    fields: typing.Sequence[bytes], data: typing.Sequence[typing.Any], skip_identical: bool,
                    compress: bool = False) -> tuple[list[int | None], list[str]]:
    """Compares the items with the entries the batch sees. Returns (skip,
    problems): per item whether it is left out (an entry of its name holds
    what the item would store: the index of the first such entry, else
    None), and one line per refused item. An item's data is bytes, or a
    file's path (compared by the library, which decodes a compressed entry
    instead of compressing the file); with `compress`, bytes are compared in
    their compressed form. Raises Error when the archive cannot be read."""
    # The items' names, and for each the entries (index, size) that carry it
    # already, in the directory's order. Only the items' names are kept, so
    # a huge directory costs time, not memory.
    if not fields:
        return [], []
    carriers: dict[bytes, list[tuple[int, int]]] = {field: [] for field in fields}
    error = PtError()
    count = ctypes.c_size_t()
    status = lib.pt_batch_entry_count(batch, ctypes.byref(count), ctypes.byref(error))
    if status != Status.OK:
        raise _archive_error(archive, status, error)
    entry = PtEntry()
    for index in range(count.value):
        status = lib.pt_batch_entry(batch, index, ctypes.byref(entry), ctypes.byref(error))
        if status != Status.OK:
            raise _archive_error(archive, status, error)
        found = carriers.get(bytes(entry.name))
        if found is not None:
            found.append((index, entry.size))

    skip: list[int | None] = [None] * len(fields)
    problems: list[str] = []
    for i, field in enumerate(fields):
        taken = carriers[field]
        if not taken:
            continue
        if skip_identical:
            if isinstance(data[i], (str, os.PathLike)):
                skip[i] = _entry_holding_file(batch, archive, taken, data[i], error)
            else:
                stored = _codec.compress(data[i]) if compress else data[i]
                skip[i] = _identical_entry(batch, archive, taken, stored, error)
            if skip[i] is not None:
                continue
        problems.append(f"{shown(names[i])}: its entry name {quoted(field)} is taken by entry {taken[0][0]} of "
                        f"{archive}" + (", which holds other bytes" if skip_identical else ""))
    return skip, problems


def _identical_entry(batch: ctypes.c_void_p, archive: str, taken: list[tuple[int, int]], data: bytes,
                     error: PtError) -> int | None:
    """The first of the entries `taken` whose stored bytes are `data`, or
    None."""
    size = len(data)
    for index, stored_size in taken:
        # Only an entry of the same size can hold the same bytes.
        if stored_size != size:
            continue
        buffer = ctypes.create_string_buffer(max(size, 1))
        written = ctypes.c_size_t()
        status = lib.pt_batch_read_entry(batch, index, buffer, size, ctypes.byref(written), ctypes.byref(error))
        if status == Status.DATA:
            continue  # a damaged entry holds no bytes to match: other bytes
        if status != Status.OK:
            failure = error_from(status, error)
            raise Error(f"{archive}: entry {index}: {failure.message}", failure.status)
        if buffer.raw[:written.value] == data:
            return index
    return None


def _entry_holding_file(batch: ctypes.c_void_p, archive: str, taken: list[tuple[int, int]], path: StrOrBytesPath,
                        error: PtError) -> int | None:
    """The first of the entries `taken` that holds what the batch would
    store for the file at `path`, or None."""
    holds = ctypes.c_int()
    for index, _ in taken:
        status = lib.pt_batch_entry_holds_file(batch, index, c_name(path, "path"), ctypes.byref(holds),
                                               ctypes.byref(error))
        if status != Status.OK:
            failure = error_from(status, error)
            if failure.status == Status.REFUSED:
                raise failure
            raise Error(f"{archive}: entry {index}: {failure.message}", failure.status)
        if holds.value:
            return index
    return None


def _archive_error(archive: str, status: int, error: PtError) -> Error:
    failure = error_from(status, error)
    return Error(f"{archive}: {failure.message}", failure.status)
