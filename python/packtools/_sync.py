"""sync: make an archive hold exactly a list of (name, bytes) items.

An archive only grows through append; a sync writes the archive that the
items make when appended, in order, to a missing archive, beside the old
files, and puts both new files in place at once. Items whose stored bytes
the old archive already holds under their name are copied from it, not
compressed again; when the archive already is the result nothing is
written and both files keep their inodes. Any failure, an exception raised
while the items are read or a Ctrl-C before the switch leaves the old
archive.
"""
from __future__ import annotations

import ctypes
import os
import typing

if typing.TYPE_CHECKING:
    from _typeshed import StrOrBytesPath

    from ._append import Item

from . import _duplicates
from ._append import Notice, refuse_held_archive, run_with_signals, signal_name
from ._archive import directory_path, timeout_ms
from ._buffers import c_name, entry_name, input_buffer
from ._errors import DuplicateNameError, Error, Status, with_filename
from ._signals import Later, SignalsNoted
from ._library import (PT_FORM_BARE, PT_FORM_CONTAINER, PT_SYNC_COMPRESS, PtAppendOptions, PtError, PtSyncReport,
                       PtSyncSettings, WholeMessage, error_from, lib)


class SyncReport(typing.NamedTuple):
    """What a sync did: up_to_date is True when the archive already held
    exactly the items (nothing was written, both files kept their bytes
    and inodes); reused counts the items whose stored bytes were copied
    from the old archive instead of being stored again; items is the
    number of entries the archive holds now. notices holds the Notices of
    the run (RECOVERED when an interrupted append or sync was completed or
    rolled back first, WAITING after a second of waiting for a lock)."""

    up_to_date: bool
    reused: int
    items: int
    notices: list[Notice]


def sync(path: StrOrBytesPath, items: typing.Iterable[Item], *, compress: bool = False, bare: bool = False,
         threads: int = 0, wait: float | None = None) -> SyncReport:
    """Makes the archive whose data file is at `path` (created with its
    directory file when missing) hold exactly the (name, data) pairs of
    `items`, in that order: afterwards both files are byte for byte what
    append(path, items) onto a missing archive makes. Names and data are
    as append takes them (a name is a str of at most 12 bytes in UTF-8, or
    bytes, stored cut to 12 bytes; data is any bytes-like object, copied as
    it is read, or the path of a file, a str or an os.PathLike, read while
    the new files are written: a file that cannot be read or changes
    refuses the sync, which leaves the archive as it was). Two items whose 12-byte names are equal raise
    DuplicateNameError, and nothing is written.

    compress: store each item as vorlex writes it (compress(data)), as a
    container; with bare=True as a bare chain (compress(data, bare=True)).
    bare without compress is refused (ValueError). threads: threads that
    compress one item (0: one per core).

    wait: as append's: seconds to wait for the archive's locks (None: as
    long as it takes; 0: not at all); when it runs out, BusyError is
    raised. After a second of waiting a WAITING notice is issued as a
    warning.

    Nothing is locked while the items are read; the archive is locked
    while the new files are written and switched in. Returns a SyncReport.
    Raises Error on a failure (the archive is then as it was) and re-raises
    an exception raised while `items` is read (the archive is not touched).
    Ctrl-C stops the sync at the next safe point and raises
    KeyboardInterrupt, with the old archive in place; one that comes after
    the new archive is in place is delivered once sync has returned.

    An Archive of this process that holds the archive open, or an append of
    this thread that holds it locked (items read inside that append's
    items), would make the sync wait for its lock forever; sync raises
    Error (Status.ARGUMENT) instead.
    """
    report, later = _sync(path, items, compress, bare, threads, wait)
    # `later`, the last local, is let go as this frame ends: the signals
    # that came after the switch are delivered then.
    return report


def _sync(path: StrOrBytesPath, items: typing.Iterable[Item], compress: bool, bare: bool, threads: int,
          wait: float | None) -> tuple[SyncReport, Later | None]:
    if bare and not compress:
        raise ValueError("bare=True stores items compressed as bare chains: it needs compress=True")
    if not isinstance(threads, int) or threads < 0:
        raise ValueError(f"threads must be an int >= 0, not {threads!r}")
    whole = WholeMessage()
    settings = PtSyncSettings(ctypes.sizeof(PtSyncSettings), timeout_ms(wait), PT_SYNC_COMPRESS if compress else 0,
                              PT_FORM_BARE if bare else PT_FORM_CONTAINER, threads, whole.callback, None)
    data_path = c_name(path, "path")
    refuse_held_archive(path, data_path, "syncing", "sync")
    notices: list[Notice] = []

    def run(options: PtAppendOptions, signals: SignalsNoted) -> tuple[SyncReport | None, Error | None]:
        report, failure = _run_sync(path, data_path, options, settings, whole, items, signals)
        if report is None:
            return None, failure
        return SyncReport(bool(report.up_to_date), report.reused, report.items, notices), None

    return run_with_signals(notices, run)


def _run_sync(path: StrOrBytesPath, data_path: bytes, options: PtAppendOptions, settings: PtSyncSettings,
              whole: WholeMessage, items: typing.Iterable[Item],
              signals: SignalsNoted) -> tuple[PtSyncReport | None, Error | None]:
    """Begins, fills and commits the sync; returns (PtSyncReport, None), or
    (None, the Error to raise once the signal handlers are back)."""
    handle = ctypes.c_void_p()
    error = PtError()
    status = lib.pt_sync_begin(data_path, ctypes.byref(options), ctypes.byref(settings), ctypes.byref(handle),
                               ctypes.byref(error))
    if status != Status.OK:
        return None, with_filename(error_from(status, error), path)
    try:
        stop = _add_items(handle, items, signals)
        # The items may have opened the archive (a generator that reads it)
        # and left it open: the commit would wait for that lock forever.
        if not stop:
            refuse_held_archive(path, data_path, "syncing", "sync")
    except BaseException:
        lib.pt_sync_abort(handle)
        raise
    if stop:
        lib.pt_sync_abort(handle)
        return None, Error(f"interrupted by {signal_name(stop)}", Status.INTERRUPTED)
    report = PtSyncReport()
    # The commit ends the sync whatever its result.
    status = lib.pt_sync_commit(handle, ctypes.byref(report), ctypes.byref(error))
    if status == Status.OK:
        return report, None
    return None, with_filename(error_from(status, error, whole), path, directory_path(data_path) or data_path)


def _add_items(handle: ctypes.c_void_p, items: typing.Iterable[Item], signals: SignalsNoted) -> int:
    """Adds each item as it is read (the library copies its bytes), after
    refusing names that an earlier item has, as append refuses them.
    Returns the signal that asked to stop meanwhile, or 0."""
    names: list[str | bytes] = []
    fields: list[bytes] = []
    for item in items:
        name, data = item
        encoded = entry_name(name)
        names.append(name)
        fields.append(_duplicates.name_field(encoded))
        error = PtError()
        if isinstance(data, (str, os.PathLike)):
            status = lib.pt_sync_add_file(handle, c_name(data, "path"), encoded, ctypes.byref(error))
        else:
            pointer, size = input_buffer(data)
            status = lib.pt_sync_add_buffer(handle, encoded, pointer, size, ctypes.byref(error))
        if status != Status.OK:
            raise error_from(status, error)
        # Items may take long to make (a generator that compresses): a stop
        # asked for meanwhile ends the sync here.
        stop = signals.stop_signal()
        if stop:
            return stop
    problems = _duplicates.within_call(names, fields)
    if problems:
        raise DuplicateNameError(problems)
    return 0
