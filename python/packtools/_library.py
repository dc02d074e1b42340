"""Finding and loading libpacktools (libpacktools.so.1; packtools.dll on
Windows), and the C declarations of the functions this module calls
(include/packtools/*.h).

The library is looked for in this order, and the first place that exists
is the one used:
  0. the copy inside the package, beside this module: a wheel carries the
     library it was built with, and uses that one whatever else is set, and
     so does the package in the Windows zip;
  1. the path in the environment variable PACKTOOLS_LIBRARY (a failure to
     load it is an error: an explicit choice never falls back to another);
  2. the library installed beside this package: cmake --install writes
     _installed.py with its folder relative to this one;
  3. the library's file name, through the system's loader (the library
     installed system-wide, or LD_LIBRARY_PATH).
"""
from __future__ import annotations

import ctypes
import os
import typing

if typing.TYPE_CHECKING:
    from ._errors import Error

LIBRARY_VARIABLE = "PACKTOOLS_LIBRARY"


def library_name(system: str) -> str:
    """The library's file name on a system named as os.name names it."""
    return "packtools.dll" if system == "nt" else "libpacktools.so.1"


class SearchOrder(typing.NamedTuple):
    """Where the library is looked for, in order (None: not looked for)."""

    bundled: str
    override: str | None
    installed: str | None
    by_name: str


def search_order(system: str, package_folder: str, environment: typing.Mapping[str, str],
                 installed_folder: str | None) -> SearchOrder:
    """The places tried for the library on `system` (as os.name names it),
    for the package in `package_folder`, with the process's `environment`
    and the folder _installed.py names (relative to the package's, or
    absolute), if there is one."""
    name = library_name(system)
    installed = None
    if installed_folder is not None:
        installed = os.path.normpath(os.path.join(package_folder, installed_folder, name))
    return SearchOrder(os.path.join(package_folder, name), environment.get(LIBRARY_VARIABLE) or None, installed,
                       name)


# The release whose functions this module declares; any 1.x at or above it
# has them (the soname changes when the ABI does).
REQUIRED_VERSION_NUMBER = 10300


def _installed_folder() -> str | None:
    try:
        from . import _installed  # type: ignore[attr-defined]  # written by cmake --install
    except ImportError:  # a source tree: nothing was installed
        return None
    folder: str = _installed.LIBRARY_DIRECTORY
    return folder


def _load() -> ctypes.CDLL:
    places = search_order(os.name, os.path.dirname(os.path.abspath(__file__)), os.environ, _installed_folder())
    tried = []
    if os.path.exists(places.bundled):
        # A wheel's own copy: an error loading it is the wheel's fault, and no
        # other library would match the package it came with.
        try:
            return ctypes.CDLL(places.bundled)
        except OSError as reason:
            raise ImportError(f"packtools: cannot load {places.bundled}, the library inside the package: "
                              f"{reason}") from None
    if places.override:
        try:
            return ctypes.CDLL(places.override)
        except OSError as reason:
            raise ImportError(f"packtools: cannot load {places.override} named by {LIBRARY_VARIABLE}: "
                              f"{reason}") from None
    if places.installed is not None:
        if os.path.exists(places.installed):
            try:
                return ctypes.CDLL(places.installed)
            except OSError as reason:
                tried.append(f"{places.installed} ({reason})")
        else:
            tried.append(f"{places.installed} (missing)")
    try:
        return ctypes.CDLL(places.by_name)
    except OSError as reason:
        tried.append(f"the dynamic loader ({reason})")
    raise ImportError(f"packtools: cannot find {places.by_name}; tried " + "; ".join(tried) +
                      f". Set {LIBRARY_VARIABLE} to the library's path.")


lib = _load()

c_size_p = ctypes.POINTER(ctypes.c_size_t)
c_uint64_p = ctypes.POINTER(ctypes.c_uint64)
c_int_p = ctypes.POINTER(ctypes.c_int)  # pt_form*, an enum


class PtError(ctypes.Structure):
    _fields_ = [("status", ctypes.c_int), ("has_offset", ctypes.c_int), ("offset", ctypes.c_uint64),
                ("message", ctypes.c_char * 256)]


class PtEntry(ctypes.Structure):
    _fields_ = [("name", ctypes.c_ubyte * 12), ("size", ctypes.c_uint32), ("data_offset", ctypes.c_uint32)]


NOTICE_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int, ctypes.c_size_t, ctypes.c_char_p,
                                   ctypes.c_char_p)
INTERRUPT_CALLBACK = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p)


class PtAppendOptions(ctypes.Structure):
    _fields_ = [("notice", NOTICE_CALLBACK), ("notice_user", ctypes.c_void_p),
                ("interrupted", INTERRUPT_CALLBACK), ("interrupted_user", ctypes.c_void_p)]


PROGRESS_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_uint64, ctypes.c_uint64)
PROBLEM_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int, ctypes.c_char_p)


FAILURE_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_char_p)


class PtBatchSettings(ctypes.Structure):
    """pt_batch_settings: `size` tells the library which version of the
    struct the caller fills."""
    _fields_ = [("size", ctypes.c_size_t), ("lock_timeout_ms", ctypes.c_long), ("flags", ctypes.c_uint),
                ("form", ctypes.c_int), ("threads", ctypes.c_uint), ("progress", PROGRESS_CALLBACK),
                ("progress_user", ctypes.c_void_p), ("failure", FAILURE_CALLBACK), ("failure_user", ctypes.c_void_p)]


class PtSyncSettings(ctypes.Structure):
    """pt_sync_settings (`size` as in PtBatchSettings)."""
    _fields_ = [("size", ctypes.c_size_t), ("lock_timeout_ms", ctypes.c_long), ("flags", ctypes.c_uint),
                ("form", ctypes.c_int), ("threads", ctypes.c_uint), ("failure", FAILURE_CALLBACK),
                ("failure_user", ctypes.c_void_p)]


class WholeMessage:
    """The whole message of a failing call, from the failure callback of
    its settings: pt_error holds at most 255 bytes of it, and long paths
    make it longer (the reason at its end, which tells an
    AccessDeniedError, would be cut off). Pass `callback` in the settings
    and `text` to error_from."""

    def __init__(self) -> None:
        self.text: bytes | None = None
        self.callback = FAILURE_CALLBACK(self._take)

    def _take(self, user: object, text: bytes | None) -> None:
        self.text = text


class PtOpenSettings(ctypes.Structure):
    """pt_open_settings (`size` as in PtBatchSettings)."""
    _fields_ = [("size", ctypes.c_size_t), ("lock_timeout_ms", ctypes.c_long), ("failure", FAILURE_CALLBACK),
                ("failure_user", ctypes.c_void_p)]


class PtSyncReport(ctypes.Structure):
    _fields_ = [("up_to_date", ctypes.c_int), ("reused", ctypes.c_size_t), ("items", ctypes.c_size_t)]


PT_WAIT_FOREVER = -1
PT_SYNC_COMPRESS = 1
PT_BATCH_SHARE_DIRECTORY = 1
PT_BATCH_COMPRESS = 2
PT_BATCH_STRICT_FILES = 4
PT_ENTRY_NAME_SIZE = 12
PT_FORM_CONTAINER, PT_FORM_BARE = 0, 1
PT_ENTRY_DECODED, PT_ENTRY_STORED = 0, 1
PT_EXTRACT_DECODE, PT_EXTRACT_REPLACE, PT_EXTRACT_NO_SYNC = 1, 2, 4
PT_ENTRY_ELSEWHERE = 2  # pt_entry_place: another data file's entry of a shared directory file
PT_DETECT, PT_READ_BARE = 0, 1
PT_MAX_INPUT_SIZE = 0x7FFFFFFF

_error_p = ctypes.POINTER(PtError)
_vp = ctypes.c_void_p
_size = ctypes.c_size_t
_status = ctypes.c_int
_DECLARATIONS = {
    "pt_version": (ctypes.c_char_p, []),
    "pt_version_number": (ctypes.c_uint, []),
    "pt_status_message": (ctypes.c_char_p, [_status]),
    "pt_compress_bound": (_size, [_size, ctypes.c_int]),
    "pt_compressor_create": (_vp, [ctypes.c_uint]),
    "pt_compressor_free": (None, [_vp]),
    "pt_compress": (_status, [_vp, _vp, _size, ctypes.c_int, _vp, _size, c_size_p, _error_p]),
    "pt_decompressor_create": (_vp, []),
    "pt_decompressor_free": (None, [_vp]),
    "pt_decompress_info": (_status, [_vp, _vp, _size, ctypes.c_int, c_int_p, c_uint64_p, _error_p]),
    "pt_decompress": (_status, [_vp, _vp, _size, ctypes.c_int, _vp, _size, c_size_p, c_int_p, _error_p]),
    "pt_archive_open": (_status, [ctypes.c_char_p, ctypes.POINTER(_vp), _error_p]),
    "pt_archive_open_with": (_status, [ctypes.c_char_p, ctypes.POINTER(PtOpenSettings), ctypes.POINTER(_vp),
                                       _error_p]),
    "pt_archive_close": (None, [_vp]),
    "pt_archive_extract_entry": (_status, [_vp, _size, ctypes.c_char_p, ctypes.c_uint, _vp, _error_p]),
    "pt_output_folder_open": (_status, [ctypes.c_char_p, ctypes.POINTER(_vp), _error_p]),
    "pt_output_folder_sync": (_status, [_vp, _error_p]),
    "pt_output_folder_close": (None, [_vp]),
    "pt_archive_extract_entry_into": (_status, [_vp, _size, _vp, ctypes.c_char_p, ctypes.c_uint, _vp, _error_p]),
    "pt_archive_open_memory": (_status, [_vp, _size, _vp, _size, ctypes.c_char_p, ctypes.POINTER(_vp), _error_p]),
    "pt_archive_check": (_status, [_vp, ctypes.c_int, _vp, PROBLEM_CALLBACK, _vp, c_size_p, c_size_p]),
    "pt_archive_entry_count": (_size, [_vp]),
    "pt_archive_entry": (_status, [_vp, _size, ctypes.POINTER(PtEntry)]),
    "pt_archive_entries": (_status, [_vp, _size, _size, ctypes.POINTER(PtEntry), _vp, c_size_p, _error_p]),
    "pt_archive_directory_path": (ctypes.c_char_p, [_vp]),
    "pt_archive_find": (_status, [_vp, ctypes.c_char_p, c_size_p]),
    "pt_archive_read_entry": (_status, [_vp, _size, _vp, _size, c_size_p, _error_p]),
    "pt_archive_entry_info": (_status, [_vp, _vp, _size, c_int_p, c_uint64_p, _error_p]),
    "pt_archive_decode_entry": (_status, [_vp, _vp, _size, _vp, _size, c_size_p, _error_p]),
    "pt_archive_read_entry_part": (_status, [_vp, _size, ctypes.c_uint64, _vp, _size, c_size_p, _error_p]),
    "pt_entry_reader_open": (_status, [_vp, _size, ctypes.c_int, ctypes.POINTER(_vp), _error_p]),
    "pt_entry_reader_read": (_status, [_vp, _vp, _size, c_size_p, _error_p]),
    "pt_entry_reader_close": (None, [_vp]),
    "pt_decode_stream_open": (_status, [_vp, _size, ctypes.c_int, ctypes.POINTER(_vp), _error_p]),
    "pt_decode_stream_read": (_status, [_vp, _vp, _size, c_size_p, _error_p]),
    "pt_decode_stream_close": (None, [_vp]),
    "pt_archive_decode_entry_alloc": (_status, [_vp, _size, ctypes.POINTER(_vp), c_size_p, _error_p]),
    "pt_decompress_alloc": (_status, [_vp, _size, ctypes.c_int, ctypes.POINTER(_vp), c_size_p, c_int_p, _error_p]),
    "pt_free": (None, [_vp]),
    "pt_batch_begin": (_status, [ctypes.c_char_p, ctypes.POINTER(PtAppendOptions), ctypes.POINTER(_vp), _error_p]),
    "pt_batch_begin_with": (_status, [ctypes.c_char_p, ctypes.POINTER(PtAppendOptions),
                                      ctypes.POINTER(PtBatchSettings), ctypes.POINTER(_vp), _error_p]),
    "pt_batch_entry_count": (_status, [_vp, c_size_p, _error_p]),
    "pt_batch_entry": (_status, [_vp, _size, ctypes.POINTER(PtEntry), _error_p]),
    "pt_batch_read_entry": (_status, [_vp, _size, _vp, _size, c_size_p, _error_p]),
    "pt_batch_add_buffer": (_status, [_vp, ctypes.c_char_p, _vp, _size, _error_p]),
    "pt_batch_add_file_named": (_status, [_vp, ctypes.c_char_p, ctypes.c_char_p, _error_p]),
    "pt_batch_entry_holds_file": (_status, [_vp, _size, ctypes.c_char_p, ctypes.POINTER(ctypes.c_int), _error_p]),
    "pt_batch_commit": (_status, [_vp, _error_p]),
    "pt_batch_abort": (None, [_vp]),
    "pt_sync_begin": (_status, [ctypes.c_char_p, ctypes.POINTER(PtAppendOptions), ctypes.POINTER(PtSyncSettings),
                                ctypes.POINTER(_vp), _error_p]),
    "pt_sync_add_buffer": (_status, [_vp, ctypes.c_char_p, _vp, _size, _error_p]),
    "pt_sync_add_file": (_status, [_vp, ctypes.c_char_p, ctypes.c_char_p, _error_p]),
    "pt_sync_commit": (_status, [_vp, ctypes.POINTER(PtSyncReport), _error_p]),
    "pt_sync_abort": (None, [_vp]),
    "pt_directory_path_for": (_status, [ctypes.c_char_p, _vp, _size, c_size_p]),
}
for _name, (_restype, _argtypes) in _DECLARATIONS.items():
    try:
        _function = getattr(lib, _name)
    except AttributeError:
        raise ImportError(f"packtools: {lib._name} has no {_name}: it is not libpacktools "
                          f"{REQUIRED_VERSION_NUMBER // 10000}.{REQUIRED_VERSION_NUMBER // 100 % 100} "
                          f"or later") from None
    _function.restype = _restype
    _function.argtypes = _argtypes

_number = lib.pt_version_number()
if _number // 10000 != REQUIRED_VERSION_NUMBER // 10000 or _number < REQUIRED_VERSION_NUMBER:
    raise ImportError(f"packtools: {lib._name} is version {lib.pt_version().decode()}, "
                      f"this module needs 1.{REQUIRED_VERSION_NUMBER // 100 % 100} or a later 1.x")


def error_from(status: int, error: PtError | None = None, whole: WholeMessage | None = None) -> Error:
    """The packtools.Error for a failed call: its pt_error's message and
    offset when it filled one (the whole message, when `whole` was told
    it), else the status's own short text."""
    from ._errors import make_error

    message = b""
    offset = None
    if error is not None:
        message = error.message
        if error.has_offset:
            offset = error.offset
    if whole is not None and whole.text:
        message = whole.text
    if not message:
        message = lib.pt_status_message(status)
    return make_error(message.decode("utf-8", "backslashreplace"), status, offset)
