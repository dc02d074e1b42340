"""Archive: reading an archive made by datappend.

An open archive holds the shared locks datinfo takes on both of its files,
so an append (by datappend, or by append() in this process) waits until it
is closed. The handle is only read once open: its methods may run on
several threads at once; close() waits for the calls that run to end.
"""
import contextlib
import ctypes
import operator
import os
import threading
import typing

from ._buffers import c_name
from ._codec import decompressor
from ._errors import Error, Status
from ._library import PtEntry, PtError, error_from, lib


class Entry(typing.NamedTuple):
    """One directory entry: its position (from 0), its name (the stored
    12-byte field without the spaces that fill it), the number of bytes
    stored and where they start in the data file."""

    index: int
    name: bytes
    size: int
    offset: int


# The files (device, inode) that Archive objects of this process hold open,
# with how many hold each: append() refuses those rather than wait for a lock
# that this process itself may never release.
_open_files = {}
_open_files_lock = threading.Lock()


def file_identity(path):
    try:
        status = os.stat(path)
    except OSError:
        return None
    return (status.st_dev, status.st_ino)


def directory_path(data_path):
    """The directory file's path that appends derive from the data file's
    ("GAME.DAT" gives "GAME.dir", "R.1.DAT" gives "R.dir"), or None for a
    data path that is its own directory path ("X.dir"), which appends
    refuse."""
    capacity = len(data_path) + 5
    length = ctypes.c_size_t()
    while True:
        output = ctypes.create_string_buffer(capacity)
        status = lib.pt_directory_path_for(data_path, output, capacity, ctypes.byref(length))
        if status == Status.OUTPUT_TOO_SMALL:
            capacity = length.value + 1
            continue
        return output.raw[:length.value] if status == Status.OK else None


def open_in_this_process(paths):
    """The first of these paths that an open Archive holds, or None."""
    with _open_files_lock:
        for path in paths:
            identity = file_identity(path)
            if identity is not None and identity in _open_files:
                return path
    return None


class Archive:
    """An archive opened from its data file's path (its directory file is
    found as datappend derives it: "GAME.DAT" gives "GAME.dir").

    Use it as a context manager, or call close(). Every method of a closed
    archive raises ValueError.
    """

    def __init__(self, path):
        self._path = c_name(path, "path")
        handle = ctypes.c_void_p()
        error = PtError()
        status = lib.pt_archive_open(self._path, ctypes.byref(handle), ctypes.byref(error))
        if status != Status.OK:
            raise error_from(status, error)
        self._handle = handle.value
        self._calls = 0
        self._idle = threading.Condition()
        self._entries = None
        # The two files as this process holds them now (by identity, since
        # another path may name them later).
        identities = (file_identity(self._path), file_identity(lib.pt_archive_directory_path(self._handle)))
        self._identities = [i for i in identities if i is not None]
        with _open_files_lock:
            for identity in self._identities:
                _open_files[identity] = _open_files.get(identity, 0) + 1

    @contextlib.contextmanager
    def _use(self):
        with self._idle:
            if self._handle is None:
                raise ValueError("the archive is closed")
            self._calls += 1
        try:
            yield self._handle
        finally:
            with self._idle:
                self._calls -= 1
                if self._calls == 0:
                    self._idle.notify_all()

    def close(self):
        """Closes both files and releases their locks; closing twice is
        allowed. Waits for calls on other threads to end first."""
        idle = getattr(self, "_idle", None)
        if idle is None:  # __init__ failed
            return
        with idle:
            if self._handle is None:
                return
            handle, self._handle = self._handle, None
            idle.wait_for(lambda: self._calls == 0)
        lib.pt_archive_close(handle)
        with _open_files_lock:
            for identity in self._identities:
                _open_files[identity] -= 1
                if _open_files[identity] == 0:
                    del _open_files[identity]

    def __enter__(self):
        with self._use():
            return self

    def __exit__(self, *exception):
        self.close()

    def __del__(self):
        self.close()

    @property
    def closed(self):
        return self._handle is None

    @property
    def entries(self):
        """Every directory entry, in the order they were appended. Read
        once, on first use."""
        with self._use() as handle:
            if self._entries is None:
                count = lib.pt_archive_entry_count(handle)
                read = (PtEntry * count)()
                copied = ctypes.c_size_t()
                error = PtError()
                status = lib.pt_archive_entries(handle, 0, count, read, None, ctypes.byref(copied),
                                                ctypes.byref(error))
                if status != Status.OK:
                    raise error_from(status, error)
                self._entries = [Entry(index, bytes(entry.name).rstrip(b" "), entry.size, entry.data_offset)
                                 for index, entry in enumerate(read[:copied.value])]
            return list(self._entries)

    @staticmethod
    def _index(handle, index):
        """The index as an int, or IndexError when there is no such entry."""
        index = _entry_index(index)
        count = lib.pt_archive_entry_count(handle)
        if index >= count:
            raise IndexError(f"no entry {index}: the archive holds {count}")
        return index

    def _entry(self, handle, index):
        index = self._index(handle, index)
        entry = PtEntry()
        status = lib.pt_archive_entry(handle, index, ctypes.byref(entry))
        if status != Status.OK:
            raise error_from(status)
        return index, entry

    def read(self, index):
        """The bytes stored for entry `index`, as they are. Raises Error
        (Status.DATA, with datinfo's message) for an entry that `datinfo
        extract` refuses: past the end of the data file, overlapping
        another, another data file's."""
        with self._use() as handle:
            index, entry = self._entry(handle, index)
            output = ctypes.create_string_buffer(max(entry.size, 1))
            written = ctypes.c_size_t()
            error = PtError()
            status = lib.pt_archive_read_entry(handle, index, output, entry.size, ctypes.byref(written),
                                               ctypes.byref(error))
            if status != Status.OK:
                raise error_from(status, error)
            return ctypes.string_at(output, written.value)

    def read_decoded(self, index):
        """Entry `index` decoded, when it holds a vorlex container or bare
        chain (told apart as unvorlex does). Raises Error with
        Status.NOT_COMPRESSED for plain data, Status.DATA (with the offset
        in the stored bytes and unvorlex's message) for a damaged
        container, and refuses what read() refuses."""
        with self._use() as handle:
            index = self._index(handle, index)
            context = decompressor()
            decoded = ctypes.c_uint64()
            error = PtError()
            status = lib.pt_archive_entry_info(handle, context, index, None, ctypes.byref(decoded),
                                               ctypes.byref(error))
            if status != Status.OK:
                raise error_from(status, error)
            output = ctypes.create_string_buffer(max(decoded.value, 1))
            written = ctypes.c_size_t()
            status = lib.pt_archive_decode_entry(handle, context, index, output, decoded.value,
                                                 ctypes.byref(written), ctypes.byref(error))
            if status != Status.OK:
                raise error_from(status, error)
            return ctypes.string_at(output, written.value)

    def find(self, name):
        """The index of the first (oldest) entry named `name` (bytes, or a
        str encoded as file names are). Names compare as the format stores
        them: the first 12 bytes, filled with spaces, so a longer name
        finds the entry its first 12 bytes name. Raises Error with
        Status.NOT_FOUND when no entry has the name."""
        encoded = c_name(name)
        with self._use() as handle:
            index = ctypes.c_size_t()
            status = lib.pt_archive_find(handle, encoded, ctypes.byref(index))
            if status == Status.NOT_FOUND:
                raise Error(f"no entry named {encoded[:12]!r}", status)
            if status != Status.OK:
                raise error_from(status)
            return index.value

    def __repr__(self):
        state = "closed" if self.closed else "open"
        return f"<packtools.Archive {os.fsdecode(self._path)!r} {state}>"


def _entry_index(index):
    index = operator.index(index)
    if index < 0:
        raise IndexError(f"no entry {index}: entries count from 0")
    return index
