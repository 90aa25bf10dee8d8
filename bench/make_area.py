#!/usr/bin/env python3
"""Builds a synthetic bulletin-board file area for the batch benchmark.

The area is a flat directory of N files whose mix follows a profile:

  small  ZIP archives with FILE_ID.DIZ among other small members, ZIP archives
         without one, LHA and ARJ archives, text files carrying a description
         between marker lines, and DOS executables with a description embedded
         near their end; all of them small.
  mix    a realistic upload area: ZIP, ARJ and LHA archives, text files, DOS
         executables and pictures (GIF and JPEG, which no describer reads),
         most of them small, with a long tail to a few MB; some of every kind
         carry no description.
  arj    mostly ARJ archives, sized as in the mix.
  tiny   ZIP archives of a few hundred bytes: FILE_ID.DIZ and up to two
         small members.
  large  small ZIP archives, each holding nothing but a FILE_ID.DIZ of
         LARGE_DIZ_SIZE bytes of text lines (a block of lines over and over,
         so the archive stays small).
  uc2    small ZIP archives and a fixed number of ARJ archives and of UC2
         archives (made by the portable `uc2`, levels 2 to 5).
  twin-arj, twin-zip
         twin areas of small archives, ARJ in one and ZIP in the other: file
         N of both has the same name but for its extension, and the same
         members and description.

Every byte, name and date comes from the seed, so two runs with the same
profile, seed and N build the same area; the generator's own text is part of
the stamp, so a changed generator builds afresh.

Beside the area, AREA.json records for every file its kind and the first line
of its description, which the benchmark uses to check that what it timed
actually found the descriptions.

Standard library only; the ARJ archives are made by the host's `arj` and
turned into the DOS form that the classifier recognises, the UC2 archives by
`uc2` (--uc2, default: the one on PATH).
"""

import argparse
import hashlib
import json
import math
import multiprocessing
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zipfile
import zlib

# Share of each kind in the area, in percent. A kind ending in "-bare" is the
# same kind without a description.
PROFILE_WEIGHTS = {
    "small": [
        ("zip", 70),       # ZIP holding FILE_ID.DIZ
        ("zip-bare", 5),   # ZIP without FILE_ID.DIZ
        ("lha", 5),
        ("arj", 5),
        ("text", 10),
        ("exe", 5),
    ],
    "mix": [
        ("zip", 36), ("zip-bare", 4),
        ("arj", 13.5), ("arj-bare", 1.5),
        ("lha", 13.5), ("lha-bare", 1.5),
        ("text", 7), ("text-bare", 3),
        ("exe", 4), ("exe-bare", 6),
        ("gif", 5), ("jpeg", 5),
    ],
    "arj": [
        ("arj", 72), ("arj-bare", 8),
        ("zip", 10), ("text", 5), ("exe", 5),
    ],
    "tiny": [
        ("zip", 95), ("zip-bare", 5),
    ],
    "large": [("zip", 100)],
    # The ZIP archives of the uc2 profile; its ARJ and UC2 archives are counted.
    "uc2": [
        ("zip", 70), ("zip-bare", 5),
    ],
    # Drawn alike, so the twins differ only in the format.
    "twin-arj": [("arj", 90), ("arj-bare", 10)],
    "twin-zip": [("zip", 90), ("zip-bare", 10)],
}

PROFILES = sorted(PROFILE_WEIGHTS)

# Kinds that no describer reads: the listing says "Unsupported File Type.".
UNSUPPORTED_KINDS = {"gif", "jpeg"}

EXTENSIONS = {
    "zip": ".ZIP", "lha": ".LZH", "arj": ".ARJ", "text": ".TXT", "exe": ".EXE",
    "gif": ".GIF", "jpeg": ".JPG", "uc2": ".UC2",
}

POOL_SIZE = 2 << 20          # bytes of each content pool; the largest small member fits
SMALL_MEMBER = (64, 16 << 10)  # log-uniform range of an ordinary member's size
BIG_MEMBER = (128 << 10, 1 << 20)
BIG_MEMBER_CHANCE = 0.002    # per member: a few archives carry one of up to 1 MiB
TINY_MEMBER = (16, 256)
# The large profile's descriptions: just under what a helper sends back
# (1 MiB) once every line is indented, so that the helpers describe them.
LARGE_DIZ_SIZE = 1_000_000
LARGE_DIZ_BLOCK = 16 << 10

# File sizes of the sized profiles (mix, arj), as an upload area has them:
# log-normal around the median, so most files are small, drawn again until
# they fall in the kind's range, so the tail reaches a few MB. Archives run
# from 2 KB to 2 MB, text files from 1 KB to 500 KB.
SIZE_MEDIAN = 40_000
SIZE_SIGMA = 1.7
SIZE_RANGES = {
    "zip": (2_000, 2_000_000), "arj": (2_000, 2_000_000), "lha": (2_000, 2_000_000),
    "text": (1_000, 500_000), "exe": (3_000, 4_000_000),
    "gif": (1_000, 4_000_000), "jpeg": (1_000, 4_000_000),
}

# The UC2 archiver that makes the UC2 archives; its writer packs members of
# up to 32 KiB soundly, so theirs stay below.
UC2_PROGRAM = "uc2"
UC2_MEMBER = (64, 16 << 10)

WORDS = (
    "the utility shareware registered version update fixes bugs adds support for "
    "modem terminal door game bbs sysop offline reader mail packet graphics sound "
    "blaster vga ansi editor compression archive disk tools menu system fast small "
    "new improved release beta freeware source code included docs manual player "
    "level editor network novell dos windows os2 amiga font printer driver patch"
).split()

# Oldest and newest file date in the area (local time).
DATE_RANGE = (time.mktime((1992, 1, 1, 0, 0, 0, 0, 0, -1)),
              time.mktime((2004, 12, 31, 0, 0, 0, 0, 0, -1)))


def generator_stamp(profile, seed, count, extra=None):
    with open(__file__, "rb") as source:
        digest = hashlib.sha256(source.read()).hexdigest()[:16]
    stamp = {"profile": profile, "seed": seed, "count": count, "generator": digest}
    if extra:
        stamp.update(extra)
    return stamp


def base_kind(kind):
    return kind[:-len("-bare")] if kind.endswith("-bare") else kind


def has_description(kind):
    return not kind.endswith("-bare") and kind not in UNSUPPORTED_KINDS


# --- content ----------------------------------------------------------------

class Pools:
    """Large blocks of seeded text and noise; members are slices of them, so
    making an area costs slicing, not random generation per byte."""

    def __init__(self, seed):
        rng = random.Random(f"pools:{seed}")
        self.noise = rng.randbytes(POOL_SIZE)
        text = []
        size = 0
        while size < POOL_SIZE:
            line = " ".join(rng.choice(WORDS) for _ in range(rng.randint(4, 14)))
            line = line.capitalize() + ".\r\n"
            text.append(line)
            size += len(line)
        self.text = "".join(text).encode("ascii")[:POOL_SIZE]

    def member(self, rng, size):
        pool = self.text if rng.random() < 0.5 else self.noise
        start = rng.randrange(0, len(pool) - size + 1)
        return pool[start:start + size]

    def noise_of(self, rng, size):
        """`size` bytes of noise, however large: slices of the pool in a row."""
        parts = []
        left = size
        while left > 0:
            take = min(left, POOL_SIZE)
            start = rng.randrange(0, POOL_SIZE - take + 1)
            parts.append(self.noise[start:start + take])
            left -= take
        return b"".join(parts)

    def text_of(self, rng, size):
        """About `size` bytes of whole lines of text (never less than one line)."""
        parts = []
        left = size
        while left > 0:
            start = rng.randrange(0, POOL_SIZE - 4096)
            start = self.text.index(b"\n", start) + 1
            take = min(left, POOL_SIZE - start)
            piece = self.text[start:start + take]
            cut = piece.rfind(b"\n") + 1
            piece = piece[:cut] if cut else piece + b"\r\n"
            parts.append(piece)
            left -= len(piece)
        return b"".join(parts)


def member_size(rng):
    if rng.random() < BIG_MEMBER_CHANCE:
        return rng.randint(*BIG_MEMBER)
    low, high = SMALL_MEMBER
    return int(math.exp(rng.uniform(math.log(low), math.log(high))))


def file_size(rng, kind):
    """The size of a file of a sized profile (mix, arj)."""
    low, high = SIZE_RANGES[base_kind(kind)]
    while True:
        size = int(math.exp(rng.gauss(math.log(SIZE_MEDIAN), SIZE_SIGMA)))
        if low <= size <= high:
            return size


def description(rng, name):
    """A FILE_ID.DIZ of 1 to 10 lines of at most 45 characters, CR LF ends."""
    lines = [f"{name[:-4]} v{rng.randint(1, 9)}.{rng.randint(0, 99):02d} - "
             + " ".join(rng.choice(WORDS) for _ in range(3))]
    for _ in range(rng.randint(0, 9)):
        line = ""
        while True:
            word = rng.choice(WORDS)
            if len(line) + len(word) + 1 > 45:
                break
            line = f"{line} {word}" if line else word
        lines.append(line)
    lines = [line[:45] for line in lines]
    return ("\r\n".join(lines) + "\r\n").encode("ascii"), lines[0]


def member_name(rng, taken):
    while True:
        stem = "".join(rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789")
                       for _ in range(rng.randint(3, 8)))
        name = stem + rng.choice([".EXE", ".DOC", ".TXT", ".DAT", ".OVL", ".CFG", ".GIF", ".COM"])
        if name not in taken:
            taken.add(name)
            return name


def dos_date_time(rng):
    moment = time.localtime(rng.uniform(*DATE_RANGE))
    return moment[:6]


def place_description(rng, members, diz):
    """Puts FILE_ID.DIZ among `members`: often last, sometimes first, else anywhere."""
    if diz is None:
        return
    roll = rng.random()
    if roll < 0.4:
        at = len(members)
    elif roll < 0.6:
        at = 0
    else:
        at = rng.randint(0, len(members))
    members.insert(at, ("FILE_ID.DIZ", diz, dos_date_time(rng)))


def archive_members(rng, pools, diz):
    """The members of one small archive as (name, bytes, date), FILE_ID.DIZ
    among them when `diz` is given."""
    taken = {"FILE_ID.DIZ"}
    members = []
    for _ in range(rng.randint(1, 20)):
        members.append((member_name(rng, taken), pools.member(rng, member_size(rng)),
                        dos_date_time(rng)))
    place_description(rng, members, diz)
    return members


def sized_members(rng, pools, diz, size):
    """Members of about `size` bytes in all: small members as in a small
    archive while they fit, then one to three large ones of noise (stored, as
    packers store what does not shrink) for the rest."""
    taken = {"FILE_ID.DIZ"}
    members = []
    budget = size - (len(diz) if diz else 0) - 200
    for _ in range(rng.randint(1, 20)):
        wanted = int(math.exp(rng.uniform(math.log(SMALL_MEMBER[0]), math.log(SMALL_MEMBER[1]))))
        if wanted + 100 > budget:
            break
        members.append((member_name(rng, taken), pools.member(rng, wanted), dos_date_time(rng)))
        budget -= wanted + 100
    if budget > 4096:
        parts = rng.randint(1, 3)
        for part in range(parts):
            share = budget // parts if part < parts - 1 else budget - (parts - 1) * (budget // parts)
            members.insert(rng.randint(0, len(members)),
                           (member_name(rng, taken), pools.noise_of(rng, share), dos_date_time(rng)))
    elif not members:
        members.append((member_name(rng, taken), pools.member(rng, max(16, budget)),
                        dos_date_time(rng)))
    place_description(rng, members, diz)
    return members


def tiny_members(rng, pools, diz):
    """FILE_ID.DIZ and up to two small members; an archive without a
    description has at least one (a ZIP archive of no member is no ZIP
    archive to a describer: it begins "PK" 05 06)."""
    taken = {"FILE_ID.DIZ"}
    members = [(member_name(rng, taken), pools.member(rng, rng.randint(*TINY_MEMBER)),
                dos_date_time(rng)) for _ in range(rng.randint(0 if diz else 1, 2))]
    place_description(rng, members, diz)
    return members


def large_description(rng, pools, diz):
    """A FILE_ID.DIZ of exactly LARGE_DIZ_SIZE bytes: `diz`, then a block of
    lines of text over and over."""
    block = pools.text_of(rng, LARGE_DIZ_BLOCK)
    repeats = LARGE_DIZ_SIZE // len(block) + 1
    return (diz + block * repeats)[:LARGE_DIZ_SIZE]


# --- formats ----------------------------------------------------------------

def write_zip(path, members):
    with zipfile.ZipFile(path, "w") as archive:
        for name, data, date in members:
            info = zipfile.ZipInfo(name, date)
            info.create_system = 0  # MS-DOS
            info.external_attr = 0x20  # archive bit
            # Text deflates; noise is stored, as the packers do with data that
            # does not shrink.
            looks_like_text = data[:64].isascii()
            info.compress_type = zipfile.ZIP_DEFLATED if looks_like_text else zipfile.ZIP_STORED
            archive.writestr(info, data)


def _crc16_table():
    table = []
    for value in range(256):
        crc = value
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
        table.append(crc)
    return table


CRC16_TABLE = _crc16_table()


def lha_crc16(data):
    """The CRC-16 of LHA members: polynomial 0x8005, bit-reversed, from 0."""
    crc = 0
    table = CRC16_TABLE
    for byte in data:
        crc = (crc >> 8) ^ table[(crc ^ byte) & 0xFF]
    return crc


def dos_time_word(date):
    year, month, day, hour, minute, second = date
    return (((year - 1980) << 25) | (month << 21) | (day << 16)
            | (hour << 11) | (minute << 5) | (second // 2))


def write_lha(path, members):
    """A level-0 LHA archive with every member stored (-lh0-)."""
    with open(path, "wb") as archive:
        for name, data, date in members:
            encoded = name.encode("ascii")
            body = (b"-lh0-" + struct.pack("<IIIBB", len(data), len(data), dos_time_word(date),
                                           0x20, 0)
                    + bytes([len(encoded)]) + encoded + struct.pack("<H", lha_crc16(data)))
            archive.write(bytes([len(body), sum(body) & 0xFF]) + body)
            archive.write(data)
        archive.write(b"\x00")


def dos_form_arj(data, stamp):
    """Rewrites every header of an archive made by ARJ32 on this host into the
    form the DOS ARJ wrote: a 30-byte fixed part, archiver version 6, minimum
    version 1, host system 0, reserved byte 0. The main header's dates become
    `stamp`, so the bytes do not depend on when the area was made."""
    out = bytearray()
    at = 0
    first = True
    while True:
        if data[at:at + 2] != b"\x60\xea":
            raise ValueError("not an ARJ header")
        size = struct.unpack_from("<H", data, at + 2)[0]
        if size == 0:
            out += data[at:]
            return bytes(out)
        basic = bytearray(data[at + 4:at + 4 + size])
        fixed = basic[0]
        packed_size = struct.unpack_from("<I", basic, 12)[0]
        basic = basic[:30] + basic[fixed:]
        basic[0], basic[1], basic[2], basic[3] = 30, 6, 1, 0
        # ARJ32 puts a byte of its own that varies from run to run in the
        # reserved field; DOS ARJ left it 0.
        basic[7] = 0
        if first:
            struct.pack_into("<II", basic, 8, stamp, stamp)
        out += b"\x60\xea" + struct.pack("<H", len(basic)) + basic
        out += struct.pack("<I", zlib.crc32(basic))
        at += 4 + size + 4
        # Extended headers: each a size word, its bytes and a CRC32; 0 ends them.
        while True:
            ext = struct.unpack_from("<H", data, at)[0]
            out += data[at:at + 2 + (ext + 4 if ext else 0)]
            at += 2 + (ext + 4 if ext else 0)
            if ext == 0:
                break
        if not first:
            out += data[at:at + packed_size]
            at += packed_size
        first = False


# Members from this size on go into an ARJ archive stored (-m0): they are
# noise, and packing them would only cost time. (The small profile's members
# stay below it.)
ARJ_STORE_FROM = 2 << 20


def write_arj(path, members, stamp):
    with tempfile.TemporaryDirectory(prefix="arj-", dir=os.path.dirname(path)) as work:
        # Runs of members of one method, in the members' order.
        runs = []
        for name, data, date in members:
            member = os.path.join(work, name)
            with open(member, "wb") as handle:
                handle.write(data)
            moment = time.mktime(date + (0, 0, -1))
            os.utime(member, (moment, moment))
            method = ["-m0"] if len(data) >= ARJ_STORE_FROM else []
            if runs and runs[-1][0] == method:
                runs[-1][1].append(name)
            else:
                runs.append((method, [name]))
        # A plain name of its own: area names may begin with '-'.
        archive = "ARCHIVE.ARJ"
        for method, names in runs:
            subprocess.run(["arj", "a", "-+", "-2d", "-y", "-i"] + method + [archive] + names,
                           cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           check=True)
        with open(os.path.join(work, archive), "rb") as handle:
            made = handle.read()
    with open(path, "wb") as handle:
        handle.write(dos_form_arj(made, stamp))


def write_text(path, rng, pools, diz, size=None):
    if size is not None:
        # A description somewhere in the first 20000 bytes, text all around it.
        if diz is None:
            body = pools.text_of(rng, size)
        else:
            before = pools.text_of(rng, rng.randint(200, max(200, min(20000, size // 2))))
            rest = max(0, size - len(before) - len(diz) - 40)
            after = pools.text_of(rng, rest) if rest else b""
            body = before + b"@BEGIN_FILE_ID.DIZ\r\n" + diz + b"@END_FILE_ID.DIZ\r\n" + after
        with open(path, "wb") as handle:
            handle.write(body)
        return
    # Whole lines from the text pool, so the file reads as text from byte 0.
    pool = pools.text
    start = rng.randrange(0, len(pool) - 30000)
    start = pool.index(b"\n", start) + 1
    before = pool[start:start + rng.randint(200, 20000)]
    before = before[:before.rfind(b"\n") + 1] or b"Read me first.\r\n"
    after = pool[start + 20000:start + 20000 + rng.randint(0, 8000)]
    after = after[:after.rfind(b"\n") + 1]
    with open(path, "wb") as handle:
        handle.write(before + b"@BEGIN_FILE_ID.DIZ\r\n" + diz + b"@END_FILE_ID.DIZ\r\n" + after)


def write_exe(path, rng, pools, diz, size=None):
    if size is None:
        # The small profile's executables, which always carry a description.
        size = int(math.exp(rng.uniform(math.log(3000), math.log(400000))))
        trailing = rng.randint(0, 4000)
        header = exe_header(size)
        body_size = max(0, size - len(header) - len(diz) - 8 - trailing)
        body = pools.member(rng, min(body_size, POOL_SIZE)) if body_size else b""
        embedded = b"\x00FLID" + diz.rstrip(b"\r\n") + b"\x00\x00FL"
    else:
        trailing = rng.randint(0, 4000)
        header = exe_header(size)
        embedded = b"" if diz is None else b"\x00FLID" + diz.rstrip(b"\r\n") + b"\x00\x00FL"
        body_size = max(0, size - len(header) - len(embedded) - trailing)
        body = pools.noise_of(rng, body_size)
    tail = pools.member(rng, trailing)
    with open(path, "wb") as handle:
        # The zero keeps the marker clear of a preceding "F", which would hide it.
        handle.write(header + body + embedded + tail)


def exe_header(size):
    return b"MZ" + struct.pack("<HHHHHHHHHHHH", size % 512, size // 512 + 1, 0, 4,
                               0x10, 0xFFFF, 0, 0xB8, 0, 0, 0x1E, 0)


def write_picture(path, rng, pools, kind, size):
    if kind == "gif":
        head = b"GIF89a" + struct.pack("<HHBBB", rng.randint(64, 1024), rng.randint(64, 768),
                                       0xF7, 0, 0)
        tail = b";"
    else:
        head = b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x48\x00\x48\x00\x00"
        tail = b"\xff\xd9"
    with open(path, "wb") as handle:
        handle.write(head + pools.noise_of(rng, max(0, size - len(head) - len(tail))) + tail)


def write_uc2(path, rng, pools, diz):
    """A UC2 archive made by uc2 at a level from 2 to 5: one to four small
    members of text or noise, and FILE_ID.DIZ among them."""
    taken = {"FILE_ID.DIZ"}
    members = []
    for _ in range(rng.randint(1, 4)):
        size = int(math.exp(rng.uniform(math.log(UC2_MEMBER[0]), math.log(UC2_MEMBER[1]))))
        members.append((member_name(rng, taken), pools.member(rng, size), dos_date_time(rng)))
    place_description(rng, members, diz)
    level = str(rng.randint(2, 5))
    with tempfile.TemporaryDirectory(prefix="uc2-", dir=os.path.dirname(path)) as work:
        for name, data, date in members:
            member = os.path.join(work, name)
            with open(member, "wb") as handle:
                handle.write(data)
            moment = time.mktime(date + (0, 0, -1))
            os.utime(member, (moment, moment))
        subprocess.run([UC2_PROGRAM, "-q", "-w", "-L", level, os.path.abspath(path)]
                       + [name for name, _, _ in members],
                       cwd=work, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


# --- the area ---------------------------------------------------------------

def plan_kinds(profile, rng, count, counted):
    """The kind of every file, in the order of their index."""
    if profile == "uc2":
        kinds = [kind for kind, _ in PROFILE_WEIGHTS[profile]]
        weights = [weight for _, weight in PROFILE_WEIGHTS[profile]]
        planned = rng.choices(kinds, weights, k=count)
        planned += ["arj"] * counted + ["uc2"] * counted
        rng.shuffle(planned)
        return planned
    kinds = [kind for kind, _ in PROFILE_WEIGHTS[profile]]
    weights = [weight for _, weight in PROFILE_WEIGHTS[profile]]
    return [rng.choices(kinds, weights)[0] for _ in range(count)]


def plan(profile, seed, count, counted=0):
    """Names, kinds and dates of every file, in the order of their index."""
    rng = random.Random(f"plan:{seed}" if profile == "small" else f"plan:{twin_of(profile)}:{seed}")
    files = []
    taken = set()
    if profile != "small":
        kinds = plan_kinds(profile, rng, count, counted)
    for index in range(count + 2 * counted if profile == "uc2" else count):
        # The small profile draws kind and name in turn, as it always has.
        kind = plan_kinds(profile, rng, 1, 0)[0] if profile == "small" else kinds[index]
        while True:
            stem = "".join(rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-")
                           for _ in range(rng.randint(4, 8)))
            name = stem + EXTENSIONS[base_kind(kind)]
            if name not in taken and name not in ("DIR.TXT", "FILE_ID.DIZ"):
                taken.add(name)
                break
        files.append((name, kind, rng.uniform(*DATE_RANGE)))
    return files


def twin_of(profile):
    """The name both twin profiles share for their random draws."""
    return "twin" if profile.startswith("twin-") else profile


_pools = None


def _init_worker(seed):
    global _pools
    _pools = Pools(seed)


def make_file(job):
    profile, seed, index, area, name, kind, mtime = job
    rng = random.Random(f"file:{seed}:{index}" if profile == "small"
                        else f"file:{twin_of(profile)}:{seed}:{index}")
    path = os.path.join(area, name)
    diz, first_line = description(rng, name)
    if not has_description(kind):
        diz, first_line = None, None
    sized = profile in ("mix", "arj")
    size = file_size(rng, kind) if sized else None
    base = base_kind(kind)
    if base in ("zip", "lha", "arj"):
        # An ARJ archive's date comes first, as it always has.
        stamp = (dos_time_word(dos_date_time(rng))
                 if base == "arj" or twin_of(profile) == "twin" else None)
        if sized:
            members = sized_members(rng, _pools, diz, size)
        elif profile == "tiny":
            members = tiny_members(rng, _pools, diz)
        elif profile == "large":
            members = [("FILE_ID.DIZ", large_description(rng, _pools, diz), dos_date_time(rng))]
        else:
            members = archive_members(rng, _pools, diz)
        if base == "zip":
            write_zip(path, members)
        elif base == "lha":
            write_lha(path, members)
        else:
            write_arj(path, members, stamp)
    elif base == "text":
        write_text(path, rng, _pools, diz, size)
    elif base == "exe":
        write_exe(path, rng, _pools, diz, size)
    elif base == "uc2":
        write_uc2(path, rng, _pools, diz)
    else:
        write_picture(path, rng, _pools, base, size)
    os.utime(path, (mtime, mtime))
    return {"name": name, "kind": kind, "description": first_line}


def is_current(area, manifest_path, stamp):
    """True when the area was built with this stamp and holds exactly its
    files (the listing and the description the runs leave do not count)."""
    if not os.path.isdir(area) or not os.path.exists(manifest_path):
        return False
    with open(manifest_path) as handle:
        manifest = json.load(handle)
    if manifest.get("stamp") != stamp:
        return False
    present = set(os.listdir(area)) - {"DIR.TXT", "FILE_ID.DIZ"}
    return present == {entry["name"] for entry in manifest["files"]}


def build(area, seed, count, jobs, profile="small", counted=0):
    """Fills `area` unless it is already current; returns the manifest's path
    and whether the area was built anew. `counted` is the number of ARJ and
    of UC2 archives of the uc2 profile, whose `count` is its ZIP archives."""
    if profile not in PROFILE_WEIGHTS:
        raise ValueError(f"no profile {profile}")
    manifest_path = area.rstrip("/") + ".json"
    stamp = generator_stamp(profile, seed, count, {"counted": counted} if counted else None)
    if is_current(area, manifest_path, stamp):
        return manifest_path, False
    if shutil.which("arj") is None:
        sys.exit("make_area: the ARJ archives need the `arj` program")
    if counted and shutil.which(UC2_PROGRAM) is None:
        sys.exit(f"make_area: the UC2 archives need uc2 ({UC2_PROGRAM} not found)")
    shutil.rmtree(area, ignore_errors=True)
    os.makedirs(area)
    files = plan(profile, seed, count, counted)
    work = [(profile, seed, i, area, name, kind, mtime)
            for i, (name, kind, mtime) in enumerate(files)]
    # Files of the sized profiles are handed out one by one: one of 20 MB
    # takes as long as a thousand small ones.
    with multiprocessing.Pool(jobs, initializer=_init_worker, initargs=(seed,)) as pool:
        entries = pool.map(make_file, work, chunksize=1 if profile in ("mix", "arj") else 64)
    entries.sort(key=lambda entry: entry["name"].encode())
    with open(manifest_path + ".tmp", "w") as handle:
        json.dump({"stamp": stamp, "files": entries}, handle)
    os.replace(manifest_path + ".tmp", manifest_path)
    return manifest_path, True


def build_plain_text(path, size, seed):
    """One text file of `size` bytes without description markers, made once
    and kept while its stamp holds; returns whether it was built anew."""
    stamp_path = path + ".json"
    stamp = generator_stamp("plain-text", seed, size)
    if os.path.exists(stamp_path) and os.path.exists(path) and os.path.getsize(path) == size:
        with open(stamp_path) as handle:
            if json.load(handle).get("stamp") == stamp:
                return False
    pools = Pools(seed)
    rng = random.Random(f"plain:{seed}")
    # The text pool holds no "@": a file made of its lines has no marker.
    block = pools.text_of(rng, 8 << 20)
    with open(path, "wb") as handle:
        left = size
        while left > 0:
            piece = block[:left]
            handle.write(piece)
            left -= len(piece)
    with open(stamp_path, "w") as handle:
        json.dump({"stamp": stamp}, handle)
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("area", help="directory to fill (replaced if stale)")
    parser.add_argument("--count", type=int, required=True,
                        help="number of files (for uc2: of ZIP archives)")
    parser.add_argument("--profile", choices=PROFILES, default="small")
    parser.add_argument("--counted", type=int, default=100,
                        help="uc2 profile: number of ARJ and of UC2 archives (default: 100)")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--uc2", default="uc2", help="uc2 profile: the uc2 program")
    args = parser.parse_args()
    global UC2_PROGRAM
    UC2_PROGRAM = args.uc2
    counted = args.counted if args.profile == "uc2" else 0
    manifest_path, built = build(os.path.abspath(args.area), args.seed, args.count, args.jobs,
                                 args.profile, counted)
    print(f"{manifest_path} ({'built' if built else 'already current'})")


if __name__ == "__main__":
    main()
