"""packtools.Error and the statuses the library reports."""
import enum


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


class Error(Exception):
    """A failure reported by libpacktools.

    ``status`` is a Status (a plain int for a status this module does not
    know yet), ``message`` the one-line reason as the programs print it, and
    ``offset`` the byte offset of the fault in the input (the buffer, or the
    stored file inside the data file), or None when the fault lies in no
    input. ``str(error)`` reads as unvorlex's line: "offset N: reason".
    """

    def __init__(self, message, status=Status.INTERNAL, offset=None):
        try:
            status = Status(status)
        except ValueError:
            pass
        super().__init__(message, status, offset)
        self.message = message
        self.status = status
        self.offset = offset

    def __str__(self):
        if self.offset is None:
            return self.message
        return f"offset {self.offset}: {self.message}"
