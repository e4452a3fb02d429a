"""Reads the resources of a Windows PE file (.exe, .dll) with the standard
library alone: what Explorer shows as a file's icon and its Properties."""

import struct

RT_ICON = 3
RT_GROUP_ICON = 14
RT_VERSION = 16


class PeError(Exception):
    pass


def _u16(data, offset):
    return struct.unpack_from("<H", data, offset)[0]


def _u32(data, offset):
    return struct.unpack_from("<I", data, offset)[0]


def resources(path):
    """Every resource as (type, name, language, data), in the resource
    directory's order (named entries before numbered ones, as Windows sorts
    them). Types and names are ints, or strings where they are named."""
    with open(path, "rb") as f:
        data = f.read()
    try:
        return _resources(data)
    except (struct.error, IndexError, UnicodeDecodeError) as e:
        raise PeError("%s: a damaged PE file (%s)" % (path, e)) from None


def _resources(data):
    if data[:2] != b"MZ":
        raise PeError("not a PE file: no MZ header")
    pe = _u32(data, 0x3C)
    if data[pe:pe + 4] != b"PE\0\0":
        raise PeError("not a PE file: no PE signature")
    count = _u16(data, pe + 6)
    optional_size = _u16(data, pe + 20)
    optional = pe + 24
    magic = _u16(data, optional)
    if magic not in (0x10B, 0x20B):
        raise PeError("unknown optional header 0x%x" % magic)
    directories = optional + (112 if magic == 0x20B else 96)
    if _u32(data, directories - 4) <= 2:  # NumberOfRvaAndSizes
        return []
    rsrc_rva = _u32(data, directories + 2 * 8)
    if not rsrc_rva:
        return []
    sections = []
    for i in range(count):
        header = optional + optional_size + 40 * i
        virtual_size, address, raw_size, raw_offset = struct.unpack_from("<IIII", data, header + 8)
        sections.append((address, max(virtual_size, raw_size), raw_offset))

    def file_offset(rva):
        for address, size, raw in sections:
            if address <= rva < address + size:
                return raw + rva - address
        raise PeError("address 0x%x is in no section" % rva)

    base = file_offset(rsrc_rva)
    seen = set()

    def entries(directory):
        if directory in seen:
            raise PeError("the resource directory loops")
        seen.add(directory)
        named, numbered = struct.unpack_from("<HH", data, base + directory + 12)
        for i in range(named + numbered):
            name, target = struct.unpack_from("<II", data, base + directory + 16 + 8 * i)
            if name & 0x80000000:
                at = base + (name & 0x7FFFFFFF)
                name = data[at + 2:at + 2 + 2 * _u16(data, at)].decode("utf-16-le")
            yield name, target

    def subdirectory(target):
        if not target & 0x80000000:
            raise PeError("a resource leaf where a directory belongs")
        return target & 0x7FFFFFFF

    out = []
    for kind, names in entries(0):
        for name, languages in entries(subdirectory(names)):
            for language, leaf in entries(subdirectory(languages)):
                if leaf & 0x80000000:
                    raise PeError("a resource directory where a leaf belongs")
                rva, size = struct.unpack_from("<II", data, base + leaf)
                start = file_offset(rva)
                if start + size > len(data):
                    raise PeError("resource %s/%s runs past the end of the file" % (kind, name))
                out.append((kind, name, language, data[start:start + size]))
    return out


def _align(offset):
    return (offset + 3) & ~3


def _block(data, offset):
    """One node of a version resource: (key, value, children) and the offset after it."""
    length, value_length, kind = struct.unpack_from("<HHH", data, offset)
    if length < 6:
        raise PeError("a version block of %d bytes" % length)
    end = offset + length
    key_end = offset + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
        if key_end >= end:
            raise PeError("a version key without its end")
    key = data[offset + 6:key_end].decode("utf-16-le")
    at = _align(key_end + 2)
    if kind == 1:  # text, its length in characters
        raw = data[at:min(at + 2 * value_length, end)]
        value = raw.decode("utf-16-le").split("\0")[0]
        at += 2 * value_length
    else:
        value = data[at:at + value_length]
        at += value_length
    children = []
    at = _align(at)
    while at < end:
        child, at = _block(data, at)
        children.append(child)
    return (key, value, children), _align(end)


def version_info(path):
    """The first version resource: {"FileVersion#": "a.b.c.d", "ProductVersion#":
    ..., "FileType": n} from its fixed part, and every string of its first
    string table by name ("ProductName", ...). None when there is none."""
    found = [data for kind, _, _, data in resources(path) if kind == RT_VERSION]
    if not found:
        return None
    try:
        (key, fixed, children), _ = _block(found[0], 0)
    except (struct.error, UnicodeDecodeError) as e:
        raise PeError("%s: a damaged version resource (%s)" % (path, e)) from None
    if key != "VS_VERSION_INFO" or len(fixed) < 52 or _u32(fixed, 0) != 0xFEEF04BD:
        raise PeError("%s: a version resource without its fixed part" % path)
    words = struct.unpack_from("<13I", fixed)

    def dotted(high, low):
        return "%d.%d.%d.%d" % (high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF)

    info = {"FileVersion#": dotted(words[2], words[3]), "ProductVersion#": dotted(words[4], words[5]),
            "FileType": words[9]}
    tables = [table for name, _, tables in children if name == "StringFileInfo" for table in tables]
    if tables:
        info["Language"] = tables[0][0]
        for name, value, _ in tables[0][2]:
            info[name] = value
    return info


def icon_groups(path):
    """Each icon group as (name, images): images are (12-byte entry, image data)
    in the group's order, the entry being an .ico file's entry without its offset."""
    all_resources = resources(path)
    icons = {name: data for kind, name, _, data in all_resources if kind == RT_ICON}
    groups = []
    for kind, name, _, data in all_resources:
        if kind != RT_GROUP_ICON:
            continue
        reserved, kind_of, count = struct.unpack_from("<HHH", data, 0)
        if kind_of != 1:
            raise PeError("%s: icon group %s is not of icons" % (path, name))
        images = []
        for i in range(count):
            entry = data[6 + 14 * i:6 + 14 * i + 14]
            icon_id = _u16(entry, 12)
            if icon_id not in icons:
                raise PeError("%s: icon group %s names a missing icon %d" % (path, name, icon_id))
            images.append((entry[:12], icons[icon_id]))
        groups.append((name, images))
    return groups


def ico_images(path):
    """An .ico file's images in the same form as icon_groups() gives them."""
    with open(path, "rb") as f:
        data = f.read()
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    if reserved != 0 or kind != 1:
        raise PeError("%s is not an .ico file" % path)
    images = []
    for i in range(count):
        entry = data[6 + 16 * i:6 + 16 * i + 16]
        size, offset = struct.unpack_from("<II", entry, 8)
        images.append((entry[:12], data[offset:offset + size]))
    return images
