"""Archives of the kinds the settings file turns on, for the kinds scenario.

Each is made from the members of a ZIP archive of a benchmark area, so that
the same files can be timed as ZIPs and as the new kinds: 7z, CAB and tar
(plain, gzip, bzip2, xz) with Debian's packers, RAR with stored members put
together here (nothing on Debian writes RAR); for the kinds read with unar,
ARC with `arc`, and ZOO, LZX and solid RAR put together here, stored.
Standard library only, besides those packers.
"""

import os
import shutil
import struct
import subprocess
import tempfile
import zipfile
import zlib

# The kinds read in-process, in the order they take turns; then those read
# with unar.
LIBARCHIVE_KINDS = ["7z", "cab", "tar", "tgz", "tbz", "txz", "rar"]
UNAR_KINDS = ["arc", "zoo", "lzx", "rar-solid"]
EXTENSION = {"7z": "7Z", "cab": "CAB", "tar": "TAR", "tgz": "TGZ", "tbz": "TBZ", "txz": "TXZ",
             "rar": "RAR", "arc": "ARC", "zoo": "ZOO", "lzx": "LZX", "rar-solid": "RAR"}
EVERY_KIND = "kinds = RAR 7Z CAB TAR ARC PAK ZOO LZX ACE\n"
PACKERS = ["7zz", "gcab", "tar", "gzip", "bzip2", "xz", "arc", "unar", "lsar"]

DOS_DATE = ((1995 - 1980) << 9) | (12 << 5) | 9
DOS_TIME = 12 << 11


def crc16(data):
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def members_of(zip_path):
    """The regular members of a ZIP archive, in order, with flat names."""
    with zipfile.ZipFile(zip_path) as archive:
        return [(info.filename.replace("/", "_"), archive.read(info))
                for info in archive.infolist() if not info.is_dir()]


def run(argv, cwd):
    subprocess.run(argv, cwd=cwd, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def staged(members, work):
    names = []
    for name, data in members:
        with open(os.path.join(work, name), "wb") as handle:
            handle.write(data)
        names.append(name)
    return names


def write_rar(path, members, solid):
    def block(kind, flags, rest):
        body = struct.pack("<BHH", kind, flags, 7 + len(rest)) + rest
        return struct.pack("<H", zlib.crc32(body) & 0xFFFF) + body
    out = b"Rar!\x1a\x07\x00" + block(0x73, 0x0008 if solid else 0, b"\0" * 6)
    for name, data in members:
        encoded = name.encode()
        rest = struct.pack("<IIBIIBBHI", len(data), len(data), 0, zlib.crc32(data),
                           DOS_DATE << 16 | DOS_TIME, 29, 0x30, len(encoded), 0x20) + encoded
        out += block(0x74, 0x8000, rest) + data
    out += b"\xc4\x3d\x7b\x00\x40\x07\x00"
    with open(path, "wb") as handle:
        handle.write(out)


def write_zoo(path, members):
    tag = 0xFDC4A7DC
    out = bytearray(b"ZOO 2.10 Archive.\x1a".ljust(20, b"\0"))
    out += struct.pack("<IIiBB", tag, 34, -34, 2, 0)
    for name, data in members:
        long_name = name.encode() + b"\0"
        variable = struct.pack("<BB", len(long_name), 0) + long_name
        start = len(out) + 56 + len(variable)
        entry = struct.pack("<IBBIIHHHIIBBBBIH", tag, 2, 0, start + len(data), start, DOS_DATE,
                            DOS_TIME, crc16(data), len(data), len(data), 2, 0, 0, 0, 0, 0)
        entry += name.encode()[:12].ljust(13, b"\0") + struct.pack("<HBH", len(variable), 127, 0)
        out += entry + variable + data
    out += struct.pack("<I", tag).ljust(56, b"\0")
    with open(path, "wb") as handle:
        handle.write(out)


def write_lzx(path, members):
    out = bytearray(b"LZX\0\0\x0c\x0a\x04\0\0")
    for name, data in members:
        encoded = name.encode()
        out += struct.pack("<HIIBBHBBHIIIB", 0, len(data), len(data), 0, 0, 0, 0, 10, 0,
                           9 << 27 | 11 << 23 | 25 << 17 | 12 << 12, zlib.crc32(data), 0,
                           len(encoded))
        out += encoded + data
    with open(path, "wb") as handle:
        handle.write(out)


def convert(zip_path, kind, out_path):
    """Writes the ZIP archive's members as an archive of `kind` at out_path."""
    members = members_of(zip_path)
    if kind == "rar":
        return write_rar(out_path, members, False)
    if kind == "rar-solid":
        return write_rar(out_path, members, True)
    if kind == "zoo":
        return write_zoo(out_path, members)
    if kind == "lzx":
        return write_lzx(out_path, members)
    work = tempfile.mkdtemp(prefix="naro-kinds-")
    try:
        names = staged(members, work)
        made = os.path.join(work, "OUT")
        if kind == "7z":
            run(["7zz", "a", "-bso0", "-bsp0", made + ".7z", *names], work)
            made += ".7z"
        elif kind == "cab":
            run(["gcab", "-c", "-z", made, *names], work)
        elif kind == "arc":
            run(["arc", "a", made + ".ARC", *names], work)
            made += ".ARC"
        else:
            flag = {"tar": "-cf", "tgz": "-czf", "tbz": "-cjf", "txz": "-cJf"}[kind]
            run(["tar", flag, made, *names], work)
        shutil.move(made, out_path)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def missing_packers():
    return [program for program in PACKERS if shutil.which(program) is None]
