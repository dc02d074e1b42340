"""Bytes-like inputs handed to C without copying, and names as C strings."""
import ctypes
import os


def input_buffer(data):
    """Returns (pointer, size) for a bytes-like object: a bytes object is
    passed as it is, a writable contiguous buffer (bytearray, a memoryview
    of one, array.array) through a ctypes array over its memory; a
    read-only memoryview or a non-contiguous one is copied, since ctypes
    offers no pointer into a read-only buffer. The pointer keeps the buffer
    alive (and a bytearray's size fixed) for as long as it is referenced."""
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
        copy = view.tobytes()
        return copy, len(copy)
    return (ctypes.c_char * view.nbytes).from_buffer(view), view.nbytes


def c_name(name, what="name"):
    """A name or path (str, bytes, or for paths os.PathLike) as the bytes
    of a zero-terminated C string. A str is encoded as the file system
    encodes names (os.fsencode), so that it gives the bytes a file of that
    name would have."""
    encoded = os.fsencode(name) if not isinstance(name, (bytes, bytearray)) else bytes(name)
    if b"\0" in encoded:
        raise ValueError(f"the {what} holds a zero byte: {name!r}")
    return encoded
