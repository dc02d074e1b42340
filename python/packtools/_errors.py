"""packtools.Error and the statuses the library reports."""
from __future__ import annotations

import enum
import errno
import os
import typing


class Status(enum.IntEnum):
    """Why a call of libpacktools failed (its pt_status values)."""

    OK = 0
    ARGUMENT = 1
    OUTPUT_TOO_SMALL = 2
    DATA = 3
    NOT_COMPRESSED = 4
    NOT_FOUND = 5
    IO = 6
    NO_MEMORY = 7
    TOO_LARGE = 8
    INTERNAL = 9
    REFUSED = 10
    INTERRUPTED = 11
    CANNOT_OPEN = 12
    CANNOT_CREATE = 13
    OUTPUT = 14
    EXISTS = 15
    BUSY = 16  # the archive's lock was not granted within the time allowed (append's wait=)
    MISSING = 17  # an archive's data file or directory file does not exist


class Error(Exception):
    """A failure reported by libpacktools.

    ``status`` is a Status (a plain int for a status this module does not
    know yet), ``message`` the one-line reason as the programs print it, and
    ``offset`` the byte offset of the fault in the input (the buffer, or the
    stored file inside the data file), or None when the fault lies in no
    input. ``str(error)`` reads as unvorlex's line: "offset N: reason".
    """

    status: int

    def __init__(self, message: str, status: int = Status.INTERNAL, offset: int | None = None) -> None:
        try:
            status = Status(status)
        except ValueError:
            pass
        super().__init__(message, status, offset)
        self.message = message
        self.status = status
        self.offset = offset

    def __str__(self) -> str:
        if self.offset is None:
            return self.message
        return f"offset {self.offset}: {self.message}"


class BusyError(Error):
    """append() gave up waiting for the archive's lock (its wait= ran out):
    another program holds the archive (an append, or a reader such as an
    engine, an editor or datinfo). Nothing was changed; try again later.
    ``status`` is Status.BUSY and the message names the file in use."""

    def __init__(self, message: str, status: int = Status.BUSY, offset: int | None = None) -> None:
        super().__init__(message, status, offset)


class DuplicateNameError(Error):
    """append() refused items whose 12-byte names are taken, by an entry of
    the archive or by another item of the same call (see its duplicates=).
    Nothing was added: the archive is as it was. ``problems`` holds one
    line per refused item; ``message`` is the first of them."""

    def __init__(self, problems: typing.Iterable[str], status: int = Status.REFUSED, offset: int | None = None) -> None:
        lines = tuple(problems)
        message = lines[0] if lines else "duplicate names"
        if len(lines) > 1:
            message += f" (and {len(lines) - 1} more)"
        super().__init__(message, status, offset)
        self.problems = lines


class MissingArchiveError(Error, FileNotFoundError):
    """An archive's data file or directory file does not exist
    (Status.MISSING). It is a FileNotFoundError too, with errno ENOENT, as
    open() and zipfile raise for a missing file; ``filename`` is the path
    given, when the call had one."""

    def __init__(self, message: str, status: int = Status.MISSING, offset: int | None = None,
                 filename: typing.Any = None) -> None:
        super().__init__(message, status, offset)
        self.errno = errno.ENOENT
        self.strerror = os.strerror(errno.ENOENT)
        self.filename = filename

    def __str__(self) -> str:
        return Error.__str__(self)


class AccessDeniedError(Error, PermissionError):
    """A file that the call needed could not be opened, created or read for
    want of permission (the system's EACCES or EPERM), or, on Windows,
    because another program holds it open without sharing it (errno
    EACCES, as Python's own open() says of such a file). It is a
    PermissionError too, with that errno, as open() and zipfile raise;
    ``filename`` is the path given, when the call had one. ``status`` is
    the library's (Status.IO, most often)."""

    def __init__(self, message: str, status: int = Status.IO, offset: int | None = None, filename: typing.Any = None,
                 code: int = errno.EACCES) -> None:
        super().__init__(message, status, offset)
        self.errno = code
        self.strerror = os.strerror(code)
        self.filename = filename

    def __str__(self) -> str:
        return Error.__str__(self)


class NameNotFoundError(Error, KeyError):
    """No entry has the name looked up (Status.NOT_FOUND), or the name has
    more than 12 bytes, which no entry can have (Status.ARGUMENT: its first
    12 bytes may name another file, which is never handed out instead). It
    is a KeyError too, as zipfile raises for a name it lacks."""

    def __init__(self, message: str, status: int = Status.NOT_FOUND, offset: int | None = None) -> None:
        super().__init__(message, status, offset)

    def __str__(self) -> str:
        return Error.__str__(self)


# The reasons the library's messages end with when the system refused access:
# for want of permission, or (the library's text on Windows) for a file that
# another program holds open without sharing it.
_ACCESS_REASONS = {": " + os.strerror(code): code for code in (errno.EACCES, errno.EPERM)}
_ACCESS_REASONS[": File is in use by another program"] = errno.EACCES


def error_class(status: int) -> type[Error]:
    """The Error subclass raised for a status."""
    if status == Status.BUSY:
        return BusyError
    if status == Status.MISSING:
        return MissingArchiveError
    return Error


def make_error(message: str, status: int, offset: int | None = None) -> Error:
    """The Error for a failed call: of error_class(status), or an
    AccessDeniedError when the library's message ends with the system's
    reason for a refused access ("PATH: Permission denied")."""
    if status != Status.MISSING:
        for reason, code in _ACCESS_REASONS.items():
            if message.endswith(reason):
                return AccessDeniedError(message, status, offset, code=code)
    return error_class(status)(message, status, offset)


def with_filename(failure: Error, path: typing.Any, directory_path: bytes | None = None) -> Error:
    """Sets the OSError's filename to the archive's path as the caller gave
    it, on a MissingArchiveError or AccessDeniedError; returns the failure.
    With `directory_path` (bytes) the failure may be about another file,
    such as an item's: then only one whose message names the data file's
    path or that directory file's gets it, and another keeps None."""
    if isinstance(failure, OSError) and failure.filename is None:
        named = [os.fsdecode(path)] + ([os.fsdecode(directory_path)] if directory_path else [])
        if directory_path is None or any(name in failure.message for name in named):
            failure.filename = path
    return failure
