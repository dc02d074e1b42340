"""Decoded bytes that the library allocated (pt_archive_decode_entry_alloc,
pt_decompress_alloc: one pass, in memory that grows with what was decoded,
never with what a damaged header claims), taken as bytes."""
import ctypes

from ._errors import Status
from ._library import PtError, error_from, lib


def taken_bytes(status: int, output: ctypes.c_void_p, size: ctypes.c_size_t, error: PtError) -> bytes:
    """The `size` bytes at `output` as bytes, the library's memory released;
    or the Error of a failed call (which allocated nothing)."""
    if status != Status.OK:
        raise error_from(status, error)
    try:
        return ctypes.string_at(output, size.value) if size.value else b""
    finally:
        lib.pt_free(output)
