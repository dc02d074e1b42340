"""Decoded bytes read whole in one pass, through the library's streaming
readers: the output grows as the decoding goes, so nothing is decoded
twice to learn its size first, and memory grows with what was decoded,
never with what a damaged header claims."""
from __future__ import annotations

import ctypes
import typing

from ._errors import Status
from ._library import PtError, error_from

# The first buffer holds at least this much; it doubles as it fills.
_FIRST_CAPACITY = 1 << 16
# A container's header claims its decoded length; the first buffer takes
# the claim up to this many bytes (more only as the decoding delivers them),
# so that a damaged or hostile header costs no memory it does not fill.
_TRUSTED_CLAIM = 64 << 20


def size_hint(header: bytes, stored_size: int) -> int:
    """A guess at the decoded size of `stored_size` stored bytes that begin
    with `header` (their first 12 bytes, or fewer): a container's claimed
    input length (checked by the decoding), else three times the stored
    size."""
    if len(header) >= 12 and int.from_bytes(header[0:4], "little") == stored_size - 4:
        claim = int.from_bytes(header[4:8], "little")
        return min(claim, max(_TRUSTED_CLAIM, 8 * stored_size))
    return 3 * stored_size


def read_whole(read: typing.Callable[..., int], handle: typing.Any, hint: int) -> bytes:
    """Calls read(handle, output, capacity, written, error) until the end;
    returns every byte read as bytes. `hint` is a guess at their number.
    Raises the Error of a failed read (after the bytes before it were read:
    none of them are returned)."""
    capacity = max(hint, 1)
    buffer = ctypes.create_string_buffer(capacity)
    used = 0
    written = ctypes.c_size_t()
    error = PtError()
    while True:
        if used == capacity:
            capacity = max(2 * capacity, _FIRST_CAPACITY)
            ctypes.resize(buffer, capacity)
        status = read(handle, ctypes.c_void_p(ctypes.addressof(buffer) + used), capacity - used,
                      ctypes.byref(written), ctypes.byref(error))
        if status != Status.OK:
            raise error_from(status, error)
        if written.value == 0:
            return ctypes.string_at(ctypes.addressof(buffer), used)
        used += written.value
