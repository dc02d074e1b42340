"""append: many (name, bytes) items added to an archive in one batch.

The batch takes the archive's locks once, writes one rollback journal and
syncs once, and is all or nothing: after it both archive files are byte
for byte what datappend runs, one per item in order, on files with those
names and contents would leave; after any failure, and after an exception
raised while the items are read, they are as they were.
"""
from __future__ import annotations

import ctypes
import enum
import os
import signal
import typing
import warnings

if typing.TYPE_CHECKING:
    from _typeshed import ReadableBuffer, StrOrBytesPath, StrPath

    # An item's data: its bytes, or the path of a file that holds them.
    ItemData = typing.Union[ReadableBuffer, StrPath]
    # An item: its name and its data.
    Item = tuple[typing.Union[str, bytes], ItemData]

from . import _duplicates
from ._archive import directory_path, held_by_batch, open_in_this_process, refuse_self_wait, timeout_ms
from ._buffers import c_name, entry_name, input_buffer
from ._errors import DuplicateNameError, Error, Status, with_filename
from ._library import (INTERRUPT_CALLBACK, NOTICE_CALLBACK, PT_BATCH_COMPRESS, PT_BATCH_SHARE_DIRECTORY,
                       PT_BATCH_STRICT_FILES, PT_FORM_CONTAINER, PROGRESS_CALLBACK, PtAppendOptions,
                       PtBatchSettings, PtError, WholeMessage, error_from, lib)
from ._signals import Later, SignalsNoted

T = typing.TypeVar("T")


class NoticeKind(enum.IntEnum):
    """What an append tells besides its result (pt_notice_kind, and one
    kind of this package's own). A kind the library adds later arrives as
    a plain int."""

    RECOVERED = 0  # an interrupted append's journal was rolled back first
    NAME_TAKEN = 1  # the name is already in the directory: look-ups find the older entry
    UNOPENED = 2  # (files only, never for items given as bytes)
    WAITING = 3  # another program holds the archive's lock: the append has waited a second for it
    IDENTICAL = 100  # (this package's) left out: an entry of its name holds the same bytes


class Notice(typing.NamedTuple):
    """One notice: its kind, the item it is about (its position in the
    items, from 0; 0 for RECOVERED and WAITING), the item's name (the data
    file's path for RECOVERED) and the line datappend prints on standard
    error for it, without "datappend: " before it."""

    kind: int  # a NoticeKind, or a plain int for a kind this package does not know
    item: int
    name: bytes
    text: str


def append(path: StrOrBytesPath, items: typing.Iterable[Item], *,
           duplicates: typing.Literal["refuse", "skip-identical", "allow"] = "refuse", wait: float | None = None,
           share_directory: bool = False, compress: bool = False, threads: int = 0) -> list[Notice]:
    """Appends every (name, data) pair of `items` to the archive whose data
    file is at `path` (created with its directory file when missing), in
    order, as one batch. A name is a str, encoded as file names are
    (UTF-8), that must fit the 12 bytes of an entry's name (a longer one
    raises ValueError giving the 12 bytes it would become: a str is never
    cut, so never inside a character), or bytes, stored as given, cut to 12
    bytes. Data is any bytes-like
    object, copied as it is read (the call holds those items' bytes until
    the batch is written), or the path of a file (a str or an
    os.PathLike), read while the batch is written, a piece at a time, as
    datpack reads files: a file that cannot be read, is no regular file or
    changes while it is stored refuses the whole batch.

    compress: store each item as vorlex writes it (compress(data)), as a
    container, compressed on `threads` threads (0: one per core) while the
    batch is written, each item's stored bytes streamed into the data file
    as they are produced: memory does not grow with the files' sizes.

    duplicates: what to do with an item whose 12-byte name is taken, by an
    entry of the archive or by another item: "refuse" (raise
    DuplicateNameError, add nothing), "skip-identical" (leave out an item
    whose name and bytes equal an entry's, with a notice of kind
    IDENTICAL; refuse the same name with other bytes) or "allow" (add it,
    as datappend does, with a NAME_TAKEN notice). Decided under the
    archive's lock, so appends at the same time never both add a name.

    wait: seconds to wait for the archive's locks (None: as long as it
    takes; 0: not at all); when it runs out, BusyError is raised. After a
    second of waiting a WAITING notice is issued as a warning.

    share_directory: let the batch create a data file whose directory file
    already serves another data file (R.2.DAT beside R.1.DAT, both using
    R.dir). Without it that is refused, like any new data file whose
    directory file already holds entries (a GAME.DAT deleted by a clean
    step, or a GAME.DAT.tmp that would write into GAME.dir).

    The archive is locked from before the first item is read until the
    batch is written. Returns the list of Notices. Raises Error on a
    failure (the archive is then as it was) and re-raises an exception
    raised while `items` is read (the archive is not touched). Ctrl-C
    during the batch, while the items are read too, stops it at the next
    safe point: it rolls back and KeyboardInterrupt is raised. A Ctrl-C
    that comes after the batch is complete is delivered once append has
    returned (see _signals): KeyboardInterrupt out of append always means
    that nothing was added.

    An Archive of this process that holds the archive open, or a batch of
    this thread that holds it (items that open or append to the archive
    they are appended to), would make the batch wait for its lock forever;
    append raises Error (Status.ARGUMENT) instead.
    """
    notices, later = _append(path, items, duplicates, wait, share_directory, compress, threads)
    # `later`, the last local, is let go as this frame ends: the signals
    # that came after the batch was complete are delivered then.
    return notices


def _append(path: StrOrBytesPath, items: typing.Iterable[Item], duplicates: str, wait: float | None,
            share_directory: bool, compress: bool, threads: int) -> tuple[list[Notice], Later | None]:
    if duplicates not in _duplicates.CHOICES:
        raise ValueError(f"duplicates must be one of {', '.join(map(repr, _duplicates.CHOICES))}, "
                         f"not {duplicates!r}")
    if not isinstance(threads, int) or threads < 0:
        raise ValueError(f"threads must be an int >= 0, not {threads!r}")
    flags = PT_BATCH_STRICT_FILES | (PT_BATCH_SHARE_DIRECTORY if share_directory else 0)
    flags |= PT_BATCH_COMPRESS if compress else 0
    whole = WholeMessage()
    settings = PtBatchSettings(ctypes.sizeof(PtBatchSettings), timeout_ms(wait), flags, PT_FORM_CONTAINER, threads,
                               PROGRESS_CALLBACK(), None,  # type: ignore[call-overload]  # null: no progress
                               whole.callback, None)
    data_path = c_name(path, "path")
    refuse_held_archive(path, data_path, "appending", "append")
    notices: list[Notice] = []

    def run(options: PtAppendOptions, signals: SignalsNoted) -> tuple[list[Notice], Error | None]:
        return notices, _run_batch(path, data_path, options, settings, whole, items, duplicates, compress,
                                   signals, notices)

    return run_with_signals(notices, run)


def refuse_held_archive(path: StrOrBytesPath, data_path: bytes, doing: str, call: str) -> None:
    """Refuses, with Error (Status.ARGUMENT), a `call` ("append" or "sync")
    that would wait for a lock this process holds: a batch of this thread
    on the archive, or an open Archive of it."""
    refuse_self_wait(path, data_path)
    holder = open_in_this_process([p for p in (data_path, directory_path(data_path)) if p is not None])
    if holder is not None:
        raise Error(f"{holder.decode('utf-8', 'backslashreplace')}: an Archive of this process holds it open; "
                    f"close it before {doing} (the {call} would wait for its lock forever)", Status.ARGUMENT)


def run_with_signals(notices: list[Notice],
                     run: typing.Callable[[PtAppendOptions, SignalsNoted], tuple[T | None, Error | None]]
                     ) -> tuple[T, Later | None]:
    """Calls run(options, signals) with options whose callbacks collect the
    notices into `notices` and ask `signals` whether to stop. run returns
    (value, None) once the archive holds the result, or (None, the Error to
    raise); the program's signal handlers are put back before either.
    Returns (value, what delivers the signals noted after the result was
    complete, as the caller's frame ends)."""
    signals = SignalsNoted()
    try:
        # The callbacks must outlive the calls that use them.
        notice_callback = NOTICE_CALLBACK(notice_collector(notices))
        interrupt_callback = INTERRUPT_CALLBACK(lambda user: signals.stop_signal())
        options = PtAppendOptions(notice_callback, None, interrupt_callback, None)
        value, failure = run(options, signals)
    except BaseException as error:
        raised = signals.put_back()
        if raised:
            raise raised[0] from error
        signals.deliver_now()
        raise
    raised = signals.put_back()
    if failure is None:
        # Complete: the signals noted, and a Ctrl-C that came while the
        # handlers were put back, are for the caller, after the return.
        for exception in raised:
            if not isinstance(exception, KeyboardInterrupt):
                raise exception
        interrupted = bool(raised)
        return typing.cast(T, value), signals.deliver_later([signal.SIGINT] if interrupted else [])
    if raised:
        raise raised[0] from failure
    signals.deliver_now()
    raise failure


def notice_collector(notices: list[Notice]) -> typing.Callable[[object, int, int, bytes | None, bytes | None], None]:
    """The function that the library calls with each notice (a
    NOTICE_CALLBACK's Python side): it appends a Notice to `notices`, and
    issues a WAITING notice as a warning at once."""

    def on_notice(user: object, kind: int, item: int, name: bytes | None, text: bytes | None) -> None:
        try:
            kind = NoticeKind(kind)
        except ValueError:
            pass
        notice = Notice(kind, item, name or b"", (text or b"").decode("utf-8", "backslashreplace"))
        notices.append(notice)
        if kind == NoticeKind.WAITING:
            # Told while the call waits: a person running the build sees it
            # now. (Called from C: nothing may escape.)
            try:
                warnings.warn(f"packtools: {notice.text}", RuntimeWarning, stacklevel=2)
            except Exception:  # noqa: BLE001 - warnings turned into errors: the notice is in the list
                pass

    return on_notice


def _run_batch(path: StrOrBytesPath, data_path: bytes, options: PtAppendOptions, settings: PtBatchSettings,
               whole: WholeMessage, items: typing.Iterable[Item], duplicates: str, compress: bool,
               signals: SignalsNoted, notices: list[Notice]) -> Error | None:
    """Begins, fills and commits the batch; returns None, or the Error to
    raise once the signal handlers are back."""
    batch = ctypes.c_void_p()
    error = PtError()
    status = lib.pt_batch_begin_with(data_path, ctypes.byref(options), ctypes.byref(settings), ctypes.byref(batch),
                                     ctypes.byref(error))
    if status != Status.OK:
        return with_filename(error_from(status, error, whole), path)
    try:
        with held_by_batch([data_path, directory_path(data_path)]):
            if duplicates == "allow":
                stop = _add_as_read(batch, items, signals)
            else:
                stop = _add_checked(batch, data_path, items, duplicates == "skip-identical", compress, signals,
                                    notices)
    except BaseException:
        lib.pt_batch_abort(batch)
        raise
    if stop:
        lib.pt_batch_abort(batch)
        return Error(f"interrupted by {signal_name(stop)}", Status.INTERRUPTED)
    # The commit ends the batch whatever its result.
    status = lib.pt_batch_commit(batch, ctypes.byref(error))
    return None if status == Status.OK else with_filename(error_from(status, error, whole), path,
                                                          directory_path(data_path) or data_path)


def _add(batch: ctypes.c_void_p, name: str | bytes, data: ItemData) -> None:
    error = PtError()
    if isinstance(data, (str, os.PathLike)):
        status = lib.pt_batch_add_file_named(batch, c_name(data, "path"), entry_name(name), ctypes.byref(error))
    else:
        pointer, size = input_buffer(data)
        status = lib.pt_batch_add_buffer(batch, entry_name(name), pointer, size, ctypes.byref(error))
    if status != Status.OK:
        raise error_from(status, error)


def _add_as_read(batch: ctypes.c_void_p, items: typing.Iterable[Item], signals: SignalsNoted) -> int:
    """Adds each item to the batch as it is read (duplicates="allow").
    Returns the signal that asked to stop meanwhile, or 0."""
    for item in items:
        name, data = item
        _add(batch, name, data)
        # Items may take long to make (a generator that compresses): a stop
        # asked for meanwhile ends the batch here.
        stop = signals.stop_signal()
        if stop:
            return stop
    return 0


def _add_checked(batch: ctypes.c_void_p, data_path: bytes, items: typing.Iterable[Item], skip_identical: bool,
                 compress: bool, signals: SignalsNoted, notices: list[Notice]) -> int:
    """Reads every item, checks the names against each other and against
    the archive's entries, then adds the items that stay. Raises
    DuplicateNameError for names taken. Returns the signal that asked to
    stop meanwhile, or 0.

    duplicates="refuse" decides by the names alone: each item is handed to
    the batch as it is read (the batch copies its bytes, and sees only the
    entries that were there before it began), and a name taken refuses the
    whole batch after. "skip-identical" compares bytes first, so it keeps
    what it reads until then."""
    names: list[str | bytes] = []
    fields: list[bytes] = []
    data: list[typing.Any] = []
    for item in items:
        name, item_data = item
        encoded = entry_name(name)
        names.append(name)
        fields.append(_duplicates.name_field(encoded))
        if not skip_identical:
            _add(batch, name, item_data)
        elif isinstance(item_data, (str, os.PathLike)):
            c_name(item_data, "path")  # refuses a path with a zero byte now
            data.append(item_data)  # read at the commit
        else:
            input_buffer(item_data)  # refuses a non-buffer now, as the other path does
            # A copy: the caller may reuse its buffer for the next item.
            data.append(item_data if isinstance(item_data, bytes) else memoryview(item_data).tobytes())
        stop = signals.stop_signal()
        if stop:
            return stop
    archive = data_path.decode("utf-8", "backslashreplace")
    problems = _duplicates.within_call(names, fields)
    if problems:
        raise DuplicateNameError(problems)
    skip, problems = _duplicates.against_archive(batch, archive, names, fields, data, skip_identical, compress)
    if problems:
        raise DuplicateNameError(problems)
    if not skip_identical:
        return signals.stop_signal()
    for i, name in enumerate(names):
        if skip[i] is not None:
            notices.append(Notice(NoticeKind.IDENTICAL, i, c_name(name),
                                  f"{_duplicates.shown(name)}: left out, entry {skip[i]} of {archive} "
                                  "holds the same bytes"))
            continue
        _add(batch, name, data[i])
        data[i] = None  # the batch holds its own copy now
    return signals.stop_signal()


def signal_name(number: int) -> str:
    try:
        return signal.Signals(number).name
    except ValueError:
        return f"signal {number}"
