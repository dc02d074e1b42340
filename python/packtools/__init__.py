"""packtools: vorlex files and datappend archives from Python.

A thin layer over libpacktools.so.1 through ctypes, with nothing beyond
the standard library:

    compress(data, bare=False, threads=0) -> bytes
                                            the bytes vorlex writes
    decompress(data, bare=False) -> bytes   as unvorlex decodes
    Archive(path), Archive.from_buffers(data, directory)
                                            entries, iteration, len, in, namelist, entry, find,
                                            read, read_decoded, open and extract (by index or name),
                                            extractall, check
    append(path, items, duplicates="refuse", wait=None, share_directory=False, compress=False,
           threads=0) -> [Notice]           (name, bytes or file path) pairs in one batch
    sync(path, items, compress=False, bare=False, threads=0, wait=None) -> SyncReport
                                            the archive made to hold exactly these items
    Error                                   .status, .message, .offset
    BusyError, DuplicateNameError           the Errors of an append's wait and duplicates
    MissingArchiveError                     a missing archive (also a FileNotFoundError)
    AccessDeniedError                       a file the system refused (also a PermissionError)
    NameNotFoundError                       no entry has the name (also a KeyError)
    ExtractAllError, Extracted              what extractall did with each entry

The package is typed (py.typed): mypy --strict checks code that uses it.

docs/python.md walks through them. The library is found inside this
package (a wheel's copy, or packtools.dll in the Windows zip), then through
the environment variable PACKTOOLS_LIBRARY, then where cmake --install put
it beside this package, then by its name through the system's loader.
"""
from ._errors import (AccessDeniedError, BusyError, DuplicateNameError, Error, MissingArchiveError,
                      NameNotFoundError, Status)
from ._library import lib as _lib
from ._codec import compress, decompress
from ._archive import Archive, Entry, Problem
from ._extract_all import ExtractAllError, Extracted
from ._append import Notice, NoticeKind, append
from ._sync import SyncReport, sync

__version__ = _lib.pt_version().decode("ascii")

__all__ = ["AccessDeniedError", "Archive", "BusyError", "DuplicateNameError", "Entry", "Error", "ExtractAllError",
           "Extracted", "MissingArchiveError", "NameNotFoundError", "Notice", "NoticeKind", "Problem", "Status",
           "SyncReport", "append", "compress", "decompress", "sync", "__version__"]
