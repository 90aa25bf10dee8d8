#!/usr/bin/env python3
"""Builds a synthetic bulletin-board file area for the batch benchmark.

The area is a flat directory of N files whose mix follows a typical upload
area: ZIP archives with FILE_ID.DIZ among other members, ZIP archives without
one, LHA and ARJ archives, text files carrying a description between marker
lines, and DOS executables with a description embedded near their end. Every
byte, name and date comes from the seed, so two runs with the same seed and N
build the same area; the generator's own text is part of the stamp, so a
changed generator builds afresh.

Beside the area, AREA.json records for every file its kind and the first line
of its description, which the benchmark uses to check that what it timed
actually found the descriptions.

Standard library only; the ARJ archives are made by the host's `arj` and
turned into the DOS form that the classifier recognises.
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

# Share of each kind in the area, in percent.
KIND_WEIGHTS = [
    ("zip", 70),       # ZIP holding FILE_ID.DIZ
    ("zip-bare", 5),   # ZIP without FILE_ID.DIZ
    ("lha", 5),
    ("arj", 5),
    ("text", 10),
    ("exe", 5),
]

EXTENSIONS = {
    "zip": ".ZIP", "zip-bare": ".ZIP", "lha": ".LZH", "arj": ".ARJ",
    "text": ".TXT", "exe": ".EXE",
}

POOL_SIZE = 2 << 20          # bytes of each content pool; the largest member fits
SMALL_MEMBER = (64, 16 << 10)  # log-uniform range of an ordinary member's size
BIG_MEMBER = (128 << 10, 1 << 20)
BIG_MEMBER_CHANCE = 0.002    # per member: a few archives carry one of up to 1 MiB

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


def generator_stamp(seed, count):
    with open(__file__, "rb") as source:
        digest = hashlib.sha256(source.read()).hexdigest()[:16]
    return {"seed": seed, "count": count, "generator": digest}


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


def member_size(rng):
    if rng.random() < BIG_MEMBER_CHANCE:
        return rng.randint(*BIG_MEMBER)
    low, high = SMALL_MEMBER
    return int(math.exp(rng.uniform(math.log(low), math.log(high))))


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


def archive_members(rng, pools, diz):
    """The members of one archive as (name, bytes, date), FILE_ID.DIZ among
    them when `diz` is given: often last, sometimes first, else anywhere."""
    taken = {"FILE_ID.DIZ"}
    members = []
    for _ in range(rng.randint(1, 20)):
        members.append((member_name(rng, taken), pools.member(rng, member_size(rng)),
                        dos_date_time(rng)))
    if diz is not None:
        roll = rng.random()
        if roll < 0.4:
            at = len(members)
        elif roll < 0.6:
            at = 0
        else:
            at = rng.randint(0, len(members))
        members.insert(at, ("FILE_ID.DIZ", diz, dos_date_time(rng)))
    return members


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
    out = bytearray()
    for name, data, date in members:
        encoded = name.encode("ascii")
        body = (b"-lh0-" + struct.pack("<IIIBB", len(data), len(data), dos_time_word(date), 0x20, 0)
                + bytes([len(encoded)]) + encoded + struct.pack("<H", lha_crc16(data)))
        out += bytes([len(body), sum(body) & 0xFF]) + body + data
    out += b"\x00"
    with open(path, "wb") as archive:
        archive.write(out)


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


def write_arj(path, members, stamp):
    with tempfile.TemporaryDirectory(prefix="arj-", dir=os.path.dirname(path)) as work:
        names = []
        for name, data, date in members:
            member = os.path.join(work, name)
            with open(member, "wb") as handle:
                handle.write(data)
            moment = time.mktime(date + (0, 0, -1))
            os.utime(member, (moment, moment))
            names.append(name)
        # A plain name of its own: area names may begin with '-'.
        archive = "ARCHIVE.ARJ"
        subprocess.run(["arj", "a", "-+", "-2d", "-y", "-i", archive] + names, cwd=work,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        with open(os.path.join(work, archive), "rb") as handle:
            made = handle.read()
    with open(path, "wb") as handle:
        handle.write(dos_form_arj(made, stamp))


def write_text(path, rng, pools, diz):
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


def write_exe(path, rng, pools, diz):
    size = int(math.exp(rng.uniform(math.log(3000), math.log(400000))))
    trailing = rng.randint(0, 4000)
    header = b"MZ" + struct.pack("<HHHHHHHHHHHH", size % 512, size // 512 + 1, 0, 4,
                                 0x10, 0xFFFF, 0, 0xB8, 0, 0, 0x1E, 0)
    body_size = max(0, size - len(header) - len(diz) - 8 - trailing)
    body = pools.member(rng, min(body_size, POOL_SIZE)) if body_size else b""
    tail = pools.member(rng, trailing)
    with open(path, "wb") as handle:
        # The zero keeps the marker clear of a preceding "F", which would hide it.
        handle.write(header + body + b"\x00FLID" + diz.rstrip(b"\r\n") + b"\x00\x00FL" + tail)


# --- the area ---------------------------------------------------------------

def plan(seed, count):
    """Names and kinds of every file, in the order of their index."""
    rng = random.Random(f"plan:{seed}")
    kinds = [kind for kind, _ in KIND_WEIGHTS]
    weights = [weight for _, weight in KIND_WEIGHTS]
    taken = set()
    files = []
    for _ in range(count):
        kind = rng.choices(kinds, weights)[0]
        while True:
            stem = "".join(rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-")
                           for _ in range(rng.randint(4, 8)))
            name = stem + EXTENSIONS[kind]
            if name not in taken and name not in ("DIR.TXT", "FILE_ID.DIZ"):
                taken.add(name)
                break
        files.append((name, kind, rng.uniform(*DATE_RANGE)))
    return files


_pools = None


def _init_worker(seed):
    global _pools
    _pools = Pools(seed)


def make_file(job):
    seed, index, area, name, kind, mtime = job
    rng = random.Random(f"file:{seed}:{index}")
    path = os.path.join(area, name)
    diz, first_line = description(rng, name)
    if kind == "zip":
        write_zip(path, archive_members(rng, _pools, diz))
    elif kind == "zip-bare":
        write_zip(path, archive_members(rng, _pools, None))
        first_line = None
    elif kind == "lha":
        write_lha(path, archive_members(rng, _pools, diz))
    elif kind == "arj":
        stamp = dos_time_word(dos_date_time(rng))
        write_arj(path, archive_members(rng, _pools, diz), stamp)
    elif kind == "text":
        write_text(path, rng, _pools, diz)
    else:
        write_exe(path, rng, _pools, diz)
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


def build(area, seed, count, jobs):
    """Fills `area` unless it is already current; returns the manifest's path
    and whether the area was built anew."""
    manifest_path = area.rstrip("/") + ".json"
    stamp = generator_stamp(seed, count)
    if is_current(area, manifest_path, stamp):
        return manifest_path, False
    if shutil.which("arj") is None:
        sys.exit("make_area: the ARJ archives need the `arj` program")
    shutil.rmtree(area, ignore_errors=True)
    os.makedirs(area)
    files = plan(seed, count)
    work = [(seed, i, area, name, kind, mtime) for i, (name, kind, mtime) in enumerate(files)]
    with multiprocessing.Pool(jobs, initializer=_init_worker, initargs=(seed,)) as pool:
        entries = pool.map(make_file, work, chunksize=64)
    entries.sort(key=lambda entry: entry["name"].encode())
    with open(manifest_path + ".tmp", "w") as handle:
        json.dump({"stamp": stamp, "files": entries}, handle)
    os.replace(manifest_path + ".tmp", manifest_path)
    return manifest_path, True


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("area", help="directory to fill (replaced if stale)")
    parser.add_argument("--count", type=int, required=True, help="number of files")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    args = parser.parse_args()
    manifest_path, built = build(os.path.abspath(args.area), args.seed, args.count, args.jobs)
    print(f"{manifest_path} ({'built' if built else 'already current'})")


if __name__ == "__main__":
    main()
