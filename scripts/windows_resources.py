#!/usr/bin/env python3
"""Checks the resources of a Windows program or DLL (a PE file), for
scripts/test-windows.sh:

    windows_resources.py FILE VERSION

FILE must carry one version resource whose fixed part and whose FileVersion
and ProductVersion strings name VERSION (major.minor.patch), whose
OriginalFilename is FILE's name and whose file type is that of a program
(.exe) or a DLL; and one application manifest, under resource id 1 in a
program and 2 in a DLL (the ids Windows looks for in each), that is
well-formed XML and declares long-path awareness and UTF-8 as the ANSI code
page. When anything is missing it prints what it found and what is
wrong, and ends with status 1.

Only the standard library: the PE headers, the resource tree and the
version resource's nested blocks are read here by hand.
"""
import os
import struct
import sys
import xml.etree.ElementTree as ElementTree

RT_VERSION = 16
RT_MANIFEST = 24
SETTINGS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"
SETTINGS_2019 = "{http://schemas.microsoft.com/SMI/2019/WindowsSettings}"


def resources(image):
    """Every resource of the PE image as {(type, id): data}; names that are
    strings rather than numbers are kept as the strings."""
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE file")
    sections, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", image, optional)[0]
    directories = optional + (112 if magic == 0x20B else 96)
    rsrc_rva, rsrc_size = struct.unpack_from("<II", image, directories + 2 * 8)
    if rsrc_size == 0:
        return {}
    table = optional + optional_size
    spans = []
    for index in range(sections):
        virtual_size, rva, raw_size, raw_at = struct.unpack_from("<8xIIII", image, table + 40 * index)
        spans.append((rva, max(virtual_size, raw_size), raw_at))

    def at(address):  # file offset of an RVA
        for rva, size, raw_at in spans:
            if rva <= address < rva + size:
                return raw_at + address - rva
        raise ValueError(f"RVA {address:#x} is in no section")

    base = at(rsrc_rva)

    def name_of(word):
        if word & 0x80000000:  # a counted UTF-16 string
            offset = base + (word & 0x7FFFFFFF)
            length = struct.unpack_from("<H", image, offset)[0]
            return image[offset + 2:offset + 2 + 2 * length].decode("utf-16-le")
        return word

    def entries(offset):
        named, numbered = struct.unpack_from("<12xHH", image, base + offset)
        for index in range(named + numbered):
            name, target = struct.unpack_from("<II", image, base + offset + 16 + 8 * index)
            yield name_of(name), target

    found = {}
    # Three levels: type, then name or id, then language.
    for kind, names in entries(0):
        for name, languages in entries(names & 0x7FFFFFFF):
            for _, leaf in entries(languages & 0x7FFFFFFF):
                data_rva, size = struct.unpack_from("<II", image, base + leaf)
                found[(kind, name)] = image[at(data_rva):at(data_rva) + size]
    return found


def version_blocks(data, offset=0):
    """One block of a version resource as (key, value, children): a length,
    a value length, a type (1: text), a UTF-16 key, then the value and the
    child blocks, each aligned to 4 bytes."""
    length, value_length, text = struct.unpack_from("<HHH", data, offset)
    end = offset + length
    cursor = offset + 6
    key_end = cursor
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[cursor:key_end].decode("utf-16-le")
    cursor = (key_end + 2 + 3) & ~3
    size = value_length * 2 if text else value_length
    value = data[cursor:cursor + size]
    if text:
        value = value.decode("utf-16-le").rstrip("\0")
    cursor = (cursor + size + 3) & ~3
    children = []
    while cursor < end:
        child = version_blocks(data, cursor)
        children.append(child[:3])
        cursor = (cursor + child[3] + 3) & ~3
    return key, value, children, length


def check(path, version):
    problems = []
    found_lines = []
    note = found_lines.append
    found = resources(open(path, "rb").read())
    name = os.path.basename(path)
    is_dll = name.lower().endswith(".dll")
    major, minor, patch = (int(part) for part in version.split("."))

    versions = [data for (kind, _), data in found.items() if kind == RT_VERSION]
    if len(versions) != 1:
        problems.append(f"{len(versions)} version resources, not 1")
    else:
        key, fixed, children, _ = version_blocks(versions[0])
        signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
        file_type = struct.unpack_from("<I", fixed, 36)[0]
        wanted = ((major << 16) | minor, patch << 16)
        note(f"version resource: file {file_ms >> 16}.{file_ms & 0xFFFF}.{file_ls >> 16}."
              f"{file_ls & 0xFFFF}, type {file_type}")
        if key != "VS_VERSION_INFO" or signature != 0xFEEF04BD:
            problems.append("the version resource does not start as one")
        if (file_ms, file_ls) != wanted or (product_ms, product_ls) != wanted:
            problems.append(f"the fixed file and product versions are not {version}.0")
        if file_type != (2 if is_dll else 1):
            problems.append(f"file type {file_type}")
        strings = {}
        for child_key, _, tables in children:
            if child_key == "StringFileInfo":
                for _, _, values in tables:
                    strings.update((string_key, value) for string_key, value, _ in values)
        for string_key, value in sorted(strings.items()):
            note(f"{string_key}: {value}")
        for string_key, value in (("FileVersion", version), ("ProductVersion", version),
                                  ("OriginalFilename", name)):
            if strings.get(string_key, "").lower() != value.lower():
                problems.append(f"{string_key} is {strings.get(string_key)!r}, not {value!r}")
        if not strings.get("FileDescription"):
            problems.append("no FileDescription")

    manifests = {ident: data for (kind, ident), data in found.items() if kind == RT_MANIFEST}
    wanted_id = 2 if is_dll else 1
    if list(manifests) != [wanted_id]:
        problems.append(f"manifests under ids {sorted(manifests, key=str)}, wanted one under {wanted_id}")
    else:
        root = ElementTree.fromstring(manifests[wanted_id])
        long_paths = [element.text for element in root.iter(SETTINGS_2016 + "longPathAware")]
        code_page = [element.text for element in root.iter(SETTINGS_2019 + "activeCodePage")]
        note(f"manifest {wanted_id}: longPathAware {long_paths}, activeCodePage {code_page}")
        if long_paths != ["true"]:
            problems.append("the manifest does not declare longPathAware true")
        if code_page != ["UTF-8"]:
            problems.append("the manifest does not declare activeCodePage UTF-8")

    if problems:
        sys.stdout.write("".join(f"  {name}: {line}\n" for line in found_lines + problems))
    return not problems


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    try:
        sys.exit(0 if check(sys.argv[1], sys.argv[2]) else 1)
    except (ValueError, struct.error, ElementTree.ParseError) as error:
        sys.exit(f"  {sys.argv[1]}: {error}")
