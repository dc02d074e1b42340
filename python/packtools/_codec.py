"""compress and decompress: vorlex files in memory.

A compression context holds the match index (some hundreds of KB) and
serves one call at a time. Every thread keeps one, made on its first call
and freed when the thread ends, so many small calls pay for that memory
once and threads never share a context. Decoding reads through a stream of
its own (about 120 KB) into an output that grows as it goes. ctypes
releases the GIL during each call, so threads compress and decode at the
same time.
"""
from __future__ import annotations

import ctypes
import threading
import typing

if typing.TYPE_CHECKING:
    from _typeshed import ReadableBuffer

from ._buffers import input_buffer
from ._errors import Error, Status
from ._library import (PT_DETECT, PT_FORM_BARE, PT_FORM_CONTAINER, PT_MAX_INPUT_SIZE, PT_READ_BARE, PtError,
                       error_from, lib)
from ._streams import taken_bytes


class _Context:
    """One library context, freed with the object."""

    def __init__(self, create: typing.Callable[[], typing.Any], free: typing.Callable[[int], None]) -> None:
        self.handle: int | None = create()
        if not self.handle:
            raise MemoryError("packtools: cannot create a context")
        self._free = free

    def __del__(self) -> None:
        if self.handle:
            self._free(self.handle)
            self.handle = None


_per_thread = threading.local()


def compressor(threads: int = 0) -> int:
    """This thread's compression context that encodes on `threads` threads
    (0: one per core, for inputs of several blocks; the bytes do not depend
    on the thread count)."""
    contexts: dict[int, _Context] = _per_thread.__dict__.setdefault("compressors", {})
    context = contexts.get(threads)
    if context is None:
        context = contexts[threads] = _Context(lambda: lib.pt_compressor_create(threads), lib.pt_compressor_free)
    return typing.cast(int, context.handle)


def decompressor() -> int:
    """This thread's decompression context (for an archive's check)."""
    context: _Context | None = getattr(_per_thread, "decompressor", None)
    if context is None:
        context = _per_thread.decompressor = _Context(lib.pt_decompressor_create, lib.pt_decompressor_free)
    return typing.cast(int, context.handle)


def compress(data: ReadableBuffer, bare: bool = False, threads: int = 0) -> bytes:
    """Compresses a bytes-like object into the bytes vorlex writes for a
    file of these bytes: a container, or with bare=True a bare chain (what
    "vorlex IN OUT -bare" writes), on `threads` threads (0: one per core;
    the bytes are the same for any number). The input is read where it
    is, never copied (bytes, bytearray, memoryview, mmap; only a view with
    a step is). Inputs of 2 GiB or more raise Error (Status.TOO_LARGE)."""
    if not isinstance(threads, int) or threads < 0:
        raise ValueError(f"threads must be an int >= 0, not {threads!r}")
    pointer, size = input_buffer(data)
    if size > PT_MAX_INPUT_SIZE:
        raise Error("input of 2 GiB or more: the format's lengths cannot describe it", Status.TOO_LARGE)
    form = PT_FORM_BARE if bare else PT_FORM_CONTAINER
    capacity = lib.pt_compress_bound(size, form)
    output = ctypes.create_string_buffer(capacity)
    written = ctypes.c_size_t()
    error = PtError()
    status = lib.pt_compress(compressor(threads), pointer, size, form, output, capacity, ctypes.byref(written),
                             ctypes.byref(error))
    if status != Status.OK:
        raise error_from(status, error)
    return ctypes.string_at(output, written.value)


def decompress(data: ReadableBuffer, bare: bool = False) -> bytes:
    """Decodes a vorlex container or bare chain, telling the two apart as
    unvorlex does (with bare=True, read as a bare chain whatever it looks
    like, as "unvorlex -bare"). Damaged input raises Error with unvorlex's
    offset and message. The input is decoded once, into an output that
    grows as it goes, so a header that claims a huge length costs no
    memory."""
    pointer, size = input_buffer(data)
    output, length, error = ctypes.c_void_p(), ctypes.c_size_t(), PtError()
    status = lib.pt_decompress_alloc(pointer, size, PT_READ_BARE if bare else PT_DETECT, ctypes.byref(output),
                                     ctypes.byref(length), None, ctypes.byref(error))
    return taken_bytes(status, output, length, error)
