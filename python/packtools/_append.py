"""append: many (name, bytes) items added to an archive in one batch.

The batch takes the archive's locks once, writes one rollback journal and
syncs once, and is all or nothing: after it both archive files are byte
for byte what datappend runs, one per item in order, on files with those
names and contents would leave; after any failure, and after an exception
raised while the items are read, they are as they were.
"""
import contextlib
import ctypes
import enum
import signal
import threading
import typing

from ._archive import directory_path, open_in_this_process
from ._buffers import c_name, input_buffer
from ._errors import Error, Status
from ._library import INTERRUPT_CALLBACK, NOTICE_CALLBACK, PtAppendOptions, PtError, error_from, lib


class NoticeKind(enum.IntEnum):
    """What an append tells besides its result (pt_notice_kind)."""

    RECOVERED = 0  # an interrupted append's journal was rolled back first
    NAME_TAKEN = 1  # the name is already in the directory: look-ups find the older entry
    UNOPENED = 2  # (files only, never for items given as bytes)


class Notice(typing.NamedTuple):
    """One notice: its kind, the item it is about (its position in the
    items, from 0), the item's name (the data file's path for RECOVERED)
    and the line datappend prints on standard error for it, without
    "datappend: " before it."""

    kind: NoticeKind
    item: int
    name: bytes
    text: str


def append(path, items):
    """Appends every (name, data) pair of `items` to the archive whose data
    file is at `path` (created with its directory file when missing), in
    order, as one batch. A name is bytes or a str (encoded as file names
    are); it is stored as given, cut to 12 bytes. Data is any bytes-like
    object, copied into the batch as it is read, so the batch holds every
    item's bytes until it is written. A name that is already taken is
    added all the same, as datappend does, and reported in a notice.

    The archive is locked from before the first item is read until the
    batch is written. Returns the list of Notices. Raises Error on a
    failure (the archive is then as it was) and re-raises an exception
    raised while `items` is read (the archive is not touched). Ctrl-C
    during the batch, while the items are read too, stops it at the next
    safe point: it rolls back and KeyboardInterrupt is raised (see
    _signals_noted).

    An Archive of this process that holds the archive open would make the
    batch wait for its lock forever; append raises Error (Status.ARGUMENT)
    instead: close it first.
    """
    data_path = c_name(path, "path")
    holder = open_in_this_process([path for path in (data_path, directory_path(data_path)) if path is not None])
    if holder is not None:
        raise Error(f"{holder.decode('utf-8', 'backslashreplace')}: an Archive of this process holds it open; "
                    "close it before appending (the append would wait for its lock forever)", Status.ARGUMENT)

    notices = []

    def on_notice(user, kind, item, name, text):
        try:
            kind = NoticeKind(kind)
        except ValueError:
            pass
        notices.append(Notice(kind, item, name or b"", (text or b"").decode("utf-8", "backslashreplace")))

    with _signals_noted() as asked_to_stop:
        # The callbacks must outlive the calls that use them.
        notice_callback = NOTICE_CALLBACK(on_notice)
        interrupt_callback = INTERRUPT_CALLBACK(lambda user: asked_to_stop())
        options = PtAppendOptions(notice_callback, None, interrupt_callback, None)
        failure = _run_batch(data_path, options, items, asked_to_stop)
    if failure is not None:
        raise failure
    return notices


def _run_batch(data_path, options, items, asked_to_stop):
    """Begins, fills and commits the batch; returns None, or the Error to
    raise once the signal handlers are back."""
    batch = ctypes.c_void_p()
    error = PtError()
    status = lib.pt_batch_begin(data_path, ctypes.byref(options), ctypes.byref(batch), ctypes.byref(error))
    if status != Status.OK:
        return error_from(status, error)
    try:
        for item in items:
            name, data = item
            pointer, size = input_buffer(data)
            status = lib.pt_batch_add_buffer(batch, c_name(name), pointer, size, ctypes.byref(error))
            if status != Status.OK:
                raise error_from(status, error)
            # Items may take long to make (a generator that compresses):
            # a stop asked for meanwhile ends the batch here.
            stop = asked_to_stop()
            if stop:
                lib.pt_batch_abort(batch)
                return Error(f"interrupted by {signal.Signals(stop).name}", Status.INTERRUPTED)
    except BaseException:
        lib.pt_batch_abort(batch)
        raise
    # The commit ends the batch whatever its result.
    status = lib.pt_batch_commit(batch, ctypes.byref(error))
    return None if status == Status.OK else error_from(status, error)


# The signals that stop a batch when a Python handler is installed for them
# (Python's own handler of SIGINT raises KeyboardInterrupt).
_STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


@contextlib.contextmanager
def _signals_noted():
    """While the batch runs, the Python signal handlers only note their
    signals; the batch asks at its safe points, and stops there and rolls
    back for a noted SIGINT, SIGTERM or SIGHUP. Afterwards the handlers are
    put back and called for the signals noted, in order: so Ctrl-C raises
    KeyboardInterrupt with the archive as it was.

    Noting is needed because the check is called from C: when a handler
    raised there, ctypes would print the exception and hand the library an
    undefined number. Python runs handlers in the main thread only; a wait
    for a lock ends with the signal there (Python installs its handlers
    without SA_RESTART)."""
    handlers = {}
    if threading.current_thread() is threading.main_thread():
        for number in signal.valid_signals():
            try:
                handler = signal.getsignal(number)
            except (OSError, ValueError):
                continue
            if callable(handler):
                handlers[number] = handler
    noted = []
    for number in handlers:
        signal.signal(number, lambda number, frame: noted.append((number, frame)))

    def asked_to_stop():
        # Being called from C, this runs Python code, and with it the
        # handlers of the signals that came meanwhile.
        return next((number for number, _ in noted if number in _STOP_SIGNALS), 0)

    try:
        yield asked_to_stop
    finally:
        for number, handler in handlers.items():
            signal.signal(number, handler)
        for number, frame in noted:
            handlers[number](number, frame)
