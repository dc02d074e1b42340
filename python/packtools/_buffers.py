"""Bytes-like inputs handed to C without copying, and names as C strings."""
from __future__ import annotations

import ctypes
import os
import typing

if typing.TYPE_CHECKING:
    from _typeshed import ReadableBuffer, StrOrBytesPath

# What a C function takes for a `const void*` input: bytes, a ctypes array
# over a writable buffer, a HeldBuffer, or None for no bytes.
Pointer = typing.Union[bytes, ctypes.Array[ctypes.c_char], "HeldBuffer", None]


class _PyBuffer(ctypes.Structure):
    """CPython's Py_buffer, as PyObject_GetBuffer fills it."""
    _fields_ = [("buf", ctypes.c_void_p), ("obj", ctypes.py_object), ("len", ctypes.c_ssize_t),
                ("itemsize", ctypes.c_ssize_t), ("readonly", ctypes.c_int), ("ndim", ctypes.c_int),
                ("format", ctypes.c_char_p), ("shape", ctypes.c_void_p), ("strides", ctypes.c_void_p),
                ("suboffsets", ctypes.c_void_p), ("internal", ctypes.c_void_p)]


_PyObject_GetBuffer = ctypes.pythonapi.PyObject_GetBuffer
_PyObject_GetBuffer.argtypes = [ctypes.py_object, ctypes.POINTER(_PyBuffer), ctypes.c_int]
_PyObject_GetBuffer.restype = ctypes.c_int
_PyBuffer_Release = ctypes.pythonapi.PyBuffer_Release
_PyBuffer_Release.argtypes = [ctypes.POINTER(_PyBuffer)]
_PyBuffer_Release.restype = None
_PyBUF_SIMPLE = 0


class HeldBuffer:
    """The memory of a read-only contiguous buffer (a memoryview of bytes,
    an mmap opened for reading), held through the buffer protocol for as
    long as this object lives: ctypes offers from_buffer only for writable
    buffers, and a copy is what this avoids."""

    def __init__(self, view: memoryview) -> None:
        self._buffer = _PyBuffer()
        _PyObject_GetBuffer(view, ctypes.byref(self._buffer), _PyBUF_SIMPLE)
        self._held = True
        self.address: int = self._buffer.buf or 0

    def __del__(self) -> None:
        if getattr(self, "_held", False):
            self._held = False
            _PyBuffer_Release(ctypes.byref(self._buffer))

    @property
    def _as_parameter_(self) -> int:
        """What ctypes passes for it: the address of the bytes."""
        return self.address


def input_buffer(data: ReadableBuffer) -> tuple[Pointer, int]:
    """Returns (pointer, size) for a bytes-like object, never a copy of a
    contiguous one: a bytes object is passed as it is, a writable
    contiguous buffer (bytearray, a memoryview of one, array.array)
    through a ctypes array over its memory, a read-only one (a memoryview
    of bytes, or a slice of it) through a HeldBuffer. Only a
    non-contiguous view (a memoryview with a step) is copied, since the
    library reads one run of bytes. The pointer keeps the buffer alive
    (and a bytearray's size fixed) for as long as it is referenced."""
    if isinstance(data, bytes):
        return data, len(data)
    if isinstance(data, str):
        raise TypeError("expected a bytes-like object, not str (encode it first)")
    view = memoryview(data)
    if not view.contiguous:
        copy = view.tobytes()
        return copy, len(copy)
    if view.format != "B" or view.ndim != 1:
        view = view.cast("B")
    if view.nbytes == 0:
        return None, 0
    if view.readonly:
        return HeldBuffer(view), view.nbytes
    return (ctypes.c_char * view.nbytes).from_buffer(view), view.nbytes


def c_name(name: StrOrBytesPath, what: str = "name") -> bytes:
    """A name or path (str, bytes, or for paths os.PathLike) as the bytes
    of a zero-terminated C string. A str is encoded as the file system
    encodes names (os.fsencode), so that it gives the bytes a file of that
    name would have."""
    encoded = os.fsencode(name) if not isinstance(name, (bytes, bytearray)) else bytes(name)
    if b"\0" in encoded:
        raise ValueError(f"the {what} holds a zero byte: {name!r}")
    return encoded


# The bytes of an entry's name field; longer names are cut to it.
NAME_SIZE = 12


def entry_name(name: str | bytes) -> bytes:
    """An item's name as the bytes handed to the library, which stores the
    first 12. A str is encoded as file names are (os.fsencode, UTF-8 on
    Linux) and must fit: one of more than 12 bytes raises ValueError rather
    than being cut, maybe inside a character. A bytes name is the caller's
    own bytes and is cut as given, as datappend cuts a file's name."""
    encoded = c_name(name)
    if isinstance(name, str) and len(encoded) > NAME_SIZE:
        raise ValueError(f"the name {name!r} is {len(encoded)} bytes in UTF-8, and an entry's name holds "
                         f"{NAME_SIZE}: it would be stored as {encoded[:NAME_SIZE]!r}; give a shorter name, or "
                         "bytes to have them cut")
    return encoded
