#!/usr/bin/env python3
"""Times naro against its peers and floors on seeded file areas.

The benchmark is a set of scenarios (bench/README.md describes each):

  small   naro -B, the shell-loop peer, the smart floor and the read floor on
          areas of small, mostly ZIP, files (--sizes); naro's memory and time
          per file
  single  single-file mode per kind against the archiver or tool for it
  mix     the same on a realistic mix of kinds and sizes (--mix-sizes), and
          the bytes naro reads per ZIP archive there against the smart floor's
  zip     the ZIP archives of the smallest mix area alone: time and bytes read
          against the smart floor
  arj     an ARJ-heavy area: naro against the arj runs alone
  twin    an area of small ARJ archives against the twin area of ZIP archives
          with the same members (--twin-size)
  pkzip1  an area of ZIP archives whose FILE_ID.DIZ is shrunk or imploded
          (members of the shared corpus's PKZIP 1.x archives) against the twin
          area with the same members deflated (--pkzip1-size)
  tiny    tiny ZIP archives up to 1,000,000 (--tiny-sizes): naro against the
          floors, time per file, memory, system calls and context switches
  cold    the mix area at 20,000 with the page cache dropped before every
          run (as root): naro against the smart floor
  pty     naro -B on a pseudo-terminal against the same run without one, and
          the write calls to the terminal per file
  text    one large text file without markers: naro FILE against cat FILE
  uc2     an area with UC2 archives read by the portable uc2, against the
          same area without them; which archivers start, how often, and where
  memory  an 80 MiB text description in both modes: whole in the output, with
          the peak memory of the run's largest process; and an area of small
          ZIP archives each holding a FILE_ID.DIZ of 1,000,000 bytes, batch
          mode with a helper a CPU: DIR.TXT whole, and the peak memory of all
          of the run's processes together (--memory-zips, --memory-against)
  confinement  naro -B confined against the same naro built without
          confinement, on the mix and on tiny archives (the largest sizes)

In every comparison the commands run in turn, round after round, on the same
files after one untimed run of each has brought them into the page cache; the
figures are the minimum and the median of the rounds, and every ratio is taken
from the medians of one run of the benchmark. Every scenario that reads an
area or a file also times the smart floor (smart_floor.cc: only what a
describer must read and decode, serial and on all usable CPUs) beside naro.
The last lines are a table of every ratio with its target.

Called by bench/run, which builds the programs first.
"""

import argparse
import json
import os
import re
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_area  # noqa: E402
import more_kinds  # noqa: E402

MIB = 1 << 20
GIB = 1 << 30

SCENARIOS = ["small", "single", "mix", "zip", "arj", "twin", "pkzip1", "tiny", "cold", "pty",
             "text", "uc2", "memory", "kinds", "confinement"]

# The targets; the benchmark reports against them, nothing fails on them.
PEER_RATIO_MIN = 50       # small: peer / naro at the smallest size
MIX_SMART_RATIO_MAX = 1.25  # mix: naro / the smart floor on all CPUs, at every size
FLOOR_RATIO_MAX = 3       # small: naro / floor at every size
RSS_MAX_MIB = 16          # small: naro's peak resident memory
# small: the peak at a larger size over the smallest, reported without a
# target: the directory's names are held in memory, so the peak may grow with
# them, within TINY_RSS_BASE_MIB + TINY_RSS_PER_FILE bytes a file.
PER_FILE_GROWTH_MAX = 1.25  # small, tiny: time per file at a larger size over the smallest
SINGLE_RATIO_MAX = 1      # single: naro / the peer tool, on every kind
MIX_ZIP_READ_RATIO_MAX = 1.3  # mix: bytes naro reads per ZIP / the smart floor's
ZIP_READ_RATIO_MAX = 1.25     # zip: the same on the area of ZIP archives alone
PKZIP1_RATIO_MAX = 1.5    # pkzip1: shrunk and imploded / the same members deflated
TINY_FLOOR_RATIO_MAX = 1.3  # tiny: naro / floor at every size
TINY_SMART_RATIO_MAX = 1.2  # tiny: naro / the smart floor on all CPUs, from TINY_FLAT_FROM on
TINY_FLAT_FROM = 20000    # tiny: time per file from this size on ...
TINY_FLAT_MAX = 1.2       # ... within this factor of that at this size
COLD_RATIO_MAX = 1.1      # cold: naro / the smart floor on all CPUs, the page cache dropped
TINY_RSS_BASE_MIB = 16    # tiny: peak memory at most this ...
TINY_RSS_PER_FILE = 48    # ... plus this many bytes a file
TINY_SYSCALLS_MAX = 6     # tiny: system calls a file (perf stat), up to TINY_SYSCALL_COUNT_MAX
TINY_SYSCALL_COUNT_MAX = 20000  # tiny: the largest size whose system calls are counted
PTY_RATIO_MAX = 1.15      # pty: on a terminal / without one
TEXT_RATIO_MAX = 2        # text: naro FILE / cat FILE
UC2_RATIO_MAX = 1.5       # uc2: the area with UC2 archives / without them
UC2_CPU_RATIO_MAX = 1.2   # uc2: the UC2 share's CPU time / one uc2 start per archive alone
TWIN_RATIO_MAX = 1.5      # twin: the ARJ area / the ZIP area of the same members
MEMORY_PEAK_MAX_MIB = 64  # memory: the largest process of a run over a huge description
MEMORY_TREE_MAX_MIB = 64  # memory: all of a run's processes, over large descriptions
MEMORY_RATIO_MAX = 1.1    # memory: naro / --memory-against over large descriptions
KINDS_RATIO_MAX = 1.2     # kinds: 10% of the mix in the new kinds / the same files as ZIPs
KINDS_UNAR_RATIO_MAX = 1.3  # kinds: naro on unar's kinds / one unar start per archive


# --- running and timing -----------------------------------------------------

class Run:
    def __init__(self, seconds, max_rss_kib, switches, cpu=0.0):
        self.seconds = seconds
        self.max_rss_kib = max_rss_kib
        self.switches = switches  # voluntary context switches of the whole tree
        self.cpu = cpu  # user and system time of the whole tree, in seconds


SPAWN = None  # the launcher that times one command (spawn_timed)


def run_timed(argv, cwd, env=None, pty=False):
    """Runs argv in cwd through the launcher; returns its wall time, the
    child's peak RSS and the voluntary context switches of its tree. With `pty` its standard streams are a pseudo-terminal the
    launcher reads. A command that fails ends the benchmark."""
    launcher = [SPAWN, "--pty"] if pty else [SPAWN]
    report = subprocess.run(launcher + [cwd] + argv, capture_output=True, text=True, env=env)
    if report.returncode != 0:
        sys.exit(f"bench: {report.stderr.strip()}")
    seconds, max_rss_kib, code, switches, cpu = report.stdout.split()
    if int(code) != 0:
        sys.exit(f"bench: {' '.join(argv)} in {cwd} ended with status {code}")
    return Run(float(seconds), int(max_rss_kib), int(switches), float(cpu))


class Series:
    def __init__(self, label):
        self.label = label
        self.runs = []

    def add(self, run):
        self.runs.append(run)

    def min(self):
        return min(run.seconds for run in self.runs)

    def median(self):
        return statistics.median(run.seconds for run in self.runs)

    def max_rss_mib(self):
        return max(run.max_rss_kib for run in self.runs) / 1024

    def median_switches(self):
        return statistics.median(run.switches for run in self.runs)

    def median_cpu(self):
        return statistics.median(run.cpu for run in self.runs)


class Command:
    """One command of a comparison: what it runs, where, and how often."""

    def __init__(self, label, argv, cwd, runs, env=None, warm=True, rss=False, pty=False):
        self.label = label
        self.pty = pty
        self.argv = argv
        self.cwd = cwd
        self.runs = runs
        self.env = env
        self.warm = warm
        self.rss = rss
        self.series = Series(label)


def time_rounds(commands, rounds):
    """One untimed run of each command that asks for it, then `rounds` rounds
    of each command in turn (a command with fewer runs stops early)."""
    for command in commands:
        if command.warm and command.runs > 0:
            run_timed(command.argv, command.cwd, command.env, command.pty)
    for round_number in range(rounds):
        for command in commands:
            if round_number < command.runs:
                command.series.add(run_timed(command.argv, command.cwd, command.env,
                                             command.pty))
        print(".", end="", flush=True)
    print()


def print_series(commands):
    width = max(20, max(len(command.label) for command in commands))
    print(f"  {'':{width}} {'runs':>4} {'min':>11} {'median':>11}")
    for command in commands:
        one = command.series
        if not one.runs:
            print(f"  {command.label:{width}} {0:>4}   (not run)")
            continue
        extra = f"   peak RSS {one.max_rss_mib():.1f} MiB" if command.rss else ""
        print(f"  {command.label:{width}} {len(one.runs):>4} {seconds_text(one.min()):>11} "
              f"{seconds_text(one.median()):>11}{extra}")


def ratio(numerator, denominator):
    return numerator.series.median() / denominator.series.median()


def seconds_text(seconds):
    if seconds >= 1:
        return f"{seconds:.3f} s"
    if seconds >= 1e-3:
        return f"{seconds * 1e3:.2f} ms"
    return f"{seconds * 1e6:.0f} us"


def verdict(met):
    return "met" if met else "MISSED"


def null_env(**changes):
    env = dict(os.environ)
    env.update(changes)
    return env


def sample_tree_memory(argv, cwd, env=None, interval=0.005, cpus=None):
    """Runs argv once through the launcher, untimed, and samples the memory of
    its whole process tree (the program, the helpers it forks, the archivers
    they start) every `interval` seconds: the sum of their proportional set
    sizes, so that pages a fork shares count once. The launcher's figure is
    the largest single process; this one is what the run holds in all.
    Returns the peak in KiB and the most processes seen at once, or None when
    the run was too short to sample. With `cpus` the run may use only those
    CPUs (and naro starts a helper for each)."""
    affinity = None if cpus is None else (lambda: os.sched_setaffinity(0, cpus))
    launcher = subprocess.Popen([SPAWN, cwd] + argv, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, env=env,
                                preexec_fn=affinity)
    peak = most = samples = 0
    while launcher.poll() is None:
        tree = tree_of(launcher.pid)
        if tree:
            samples += 1
            peak = max(peak, sum(pss_kib(pid) for pid in tree))
            most = max(most, len(tree))
        time.sleep(interval)
    out, err = launcher.communicate()
    if launcher.returncode != 0 or out.split()[2] != "0":
        sys.exit(f"bench: {' '.join(argv)} in {cwd} failed: {err.strip() or out.strip()}")
    return (peak, most) if samples >= 3 else None


def tree_of(launcher_pid):
    """The processes of the session the launcher's child leads."""
    processes = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as handle:
                fields = handle.read().rsplit(b")", 1)[1].split()
        except OSError:
            continue
        processes.append((int(entry), int(fields[1]), int(fields[3])))  # pid, ppid, session
    leaders = {pid for pid, ppid, _ in processes if ppid == launcher_pid}
    return [pid for pid, _, session in processes if session in leaders]


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as handle:
            for line in handle:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


# --- the summary ------------------------------------------------------------

SUMMARY = []  # (scenario, measure, figure, target, verdict)


def record(scenario, measure, figure, target="", met=None):
    SUMMARY.append((scenario, measure, figure, target,
                    "" if met is None else verdict(met)))


def print_summary(timings):
    print("\n| scenario | measure | figure | target | |")
    print("|---|---|---|---|---|")
    for row in SUMMARY:
        print("| " + " | ".join(cell.replace("|", "\\|") for cell in row) + " |")
    print("\n| scenario | took | areas on disk |")
    print("|---|---|---|")
    for name, seconds, disk in timings:
        print(f"| {name} | {seconds_text(seconds)} | {disk / MIB:.0f} MiB |")


# --- areas ------------------------------------------------------------------

class Area:
    def __init__(self, path, files, size, disk):
        self.path = path
        self.files = files
        self.size = size   # bytes in its files
        self.disk = disk   # bytes the file system holds for them

    def of_kind(self, *kinds):
        return [entry for entry in self.files if entry["kind"] in kinds]


DISK_USED = {}  # scenario -> bytes of the areas it uses


def area_path(args, profile, count, counted=0):
    name = f"area-{count}" if profile == "small" else f"{profile}-{count}"
    if counted:
        name += f"-{counted}"
    return os.path.join(args.work, name)


def get_area(args, scenario, profile, count, counted=0):
    """Builds the area unless it is current, and says so."""
    path = area_path(args, profile, count, counted)
    started = time.perf_counter()
    manifest_path, built = make_area.build(path, args.seed, count, args.build_jobs,
                                           profile, counted)
    with open(manifest_path) as handle:
        files = json.load(handle)["files"]
    size = disk = 0
    for entry in files:
        st = os.stat(os.path.join(path, entry["name"]))
        size += st.st_size
        disk += st.st_blocks * 512
    DISK_USED[scenario] = DISK_USED.get(scenario, 0) + disk
    how = f"built in {time.perf_counter() - started:.1f} s" if built else "reused"
    print(f"\n{scenario}: area {path} ({len(files)} files, {size / MIB:.0f} MiB, "
          f"{disk / MIB:.0f} MiB on disk, {how})", flush=True)
    return Area(path, files, size, disk)


def linked_area(area, directory, keep):
    """A directory holding hard links to the area's files for which `keep`
    holds, so that a run there reads the very same (cached) bytes."""
    names = [entry["name"] for entry in area.files if keep(entry)]
    if os.path.isdir(directory):
        present = set(os.listdir(directory)) - {"DIR.TXT", "FILE_ID.DIZ"}
        # Links made before the area was built again are of the old files.
        if present == set(names) and all(
                os.stat(os.path.join(directory, name)).st_ino
                == os.stat(os.path.join(area.path, name)).st_ino for name in names):
            return directory, names
        shutil.rmtree(directory)
    os.makedirs(directory)
    for name in names:
        os.link(os.path.join(area.path, name), os.path.join(directory, name))
    return directory, names


def scratch_dir(args, name):
    """An empty directory of the work dir, outside every area."""
    path = os.path.join(args.work, name)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


# --- what the listings hold -------------------------------------------------

def entries_of(listing, files):
    """Splits naro's listing into the entries of `files`, which are in the
    listing's order; a file without a header line gets None."""
    entries = {}
    starts = []
    at = 0
    for entry in files:
        header = entry["name"].encode() + b" P "
        found = listing.find(header, at)
        while found > 0 and listing[found - 1] != ord("\n"):
            found = listing.find(header, found + 1)
        if found < 0:
            entries[entry["name"]] = None
            continue
        starts.append((found, entry["name"]))
        at = found + len(header)
    for index, (start, name) in enumerate(starts):
        end = starts[index + 1][0] if index + 1 < len(starts) else len(listing)
        entries[name] = listing[start:end]
    return entries


def check_naro_listing(path, files):
    """Per kind: how many files got the entry they should (their description,
    the no-description line, or the unsupported line)."""
    with open(path, "rb") as handle:
        entries = entries_of(handle.read(), files)
    tally = {}
    for entry in files:
        body = entries[entry["name"]]
        if entry["kind"] in make_area.UNSUPPORTED_KINDS:
            good = body is not None and b" Unsupported File Type." in body
        elif entry["description"] is None:
            good = body is not None and b" File has no FILE_ID.DIZ.." in body
        else:
            good = body is not None and entry["description"].encode() in body
        done, total = tally.get(entry["kind"], (0, 0))
        tally[entry["kind"]] = (done + good, total + 1)
    return tally


def report_naro_listing(scenario, area, label="naro's listing"):
    """Checks the DIR.TXT naro left in the area; a wrong one is a row of the
    summary too, since the times then do not measure the work."""
    tally = check_naro_listing(os.path.join(area.path, "DIR.TXT"), area.files)
    right = sum(done for done, _ in tally.values())
    print(f"  {label}: {right}/{len(area.files)} entries as expected ({tally_text(tally)})")
    if right != len(area.files):
        print("  note: naro missed descriptions the area holds; its figures do not "
              "measure that work")
        record(scenario, f"{label} in {os.path.basename(area.path)}",
               f"{right} of {len(area.files)} entries right", "all", False)
    return right == len(area.files)


def check_peer_listing(path, files):
    with open(path, "rb") as handle:
        listing = handle.read()
    described = [entry for entry in files if entry["description"] is not None]
    return sum(entry["description"].encode() in listing for entry in described), len(described)


def tally_text(tally):
    return ", ".join(f"{kind} {done}/{total}" for kind, (done, total) in sorted(tally.items()))


# --- the smart floor --------------------------------------------------------

def smart_floors(args, cwd, runs, target="."):
    """The smart floor on `target` (an area's directory or one file), serial
    and on every usable CPU."""
    return (Command("smart floor, serial", [args.smart_floor, target], cwd, runs),
            Command(f"smart floor, {args.cpus} CPUs", [args.smart_floor, "-j", "0", target],
                    cwd, runs))


def check_smart_floor(args, area):
    """Runs the smart floor once, untimed, and prints how many of the area's
    descriptions it found: a floor that finds fewer does less than naro."""
    out = subprocess.run([args.smart_floor, "-j", "0", area.path], capture_output=True,
                         text=True, check=True).stdout
    found = int(re.search(r"(\d+) descriptions", out).group(1))
    # UC2 archives are read whole, not decoded: their descriptions are not found.
    expected = sum(entry["description"] is not None and entry["kind"] != "uc2"
                   for entry in area.files)
    print(f"  smart floor: {out.strip()}; the area holds {expected} descriptions"
          + (" outside its UC2 archives" if area.of_kind("uc2") else ""))


def record_smart(scenario, label, naro, smart, target=None):
    """naro against the smart floor on all CPUs (with the target, if any) and
    against the serial one."""
    serial, parallel = smart
    value = ratio(naro, parallel)
    if target is None:
        record(scenario, f"{label} naro/smart floor ({parallel.label[13:]})", f"{value:.2f}x")
    else:
        record(scenario, f"{label} naro/smart floor ({parallel.label[13:]})", f"{value:.2f}x",
               f"<= {target}", value <= target)
    record(scenario, f"{label} naro/smart floor (serial)", f"{ratio(naro, serial):.2f}x")


# --- bytes read -------------------------------------------------------------

READ_CALL = re.compile(rb"^(?:pread64|read|preadv|preadv2)\(\d+<([^>]*)>.*\)\s+=\s+(\d+)",
                       re.MULTILINE)


def bytes_read(args, argv, cwd, paths):
    """One untimed run of argv under strace (a file a process): the bytes
    read from the files of `paths`, and the read calls that read them; None
    when there is no strace."""
    if args.strace is None:
        return None
    logs = scratch_dir(args, "reads-strace")
    run_timed([args.strace, "-ff", "--seccomp-bpf", "-y", "-s", "0",
               "-e", "trace=read,pread64,preadv,preadv2", "-o", os.path.join(logs, "run")]
              + argv, cwd)
    wanted = {os.path.realpath(path).encode() for path in paths}
    total = calls = 0
    for name in os.listdir(logs):
        with open(os.path.join(logs, name), "rb") as handle:
            for match in READ_CALL.finditer(handle.read()):
                if match.group(1) in wanted:
                    total += int(match.group(2))
                    calls += 1
    shutil.rmtree(logs)
    return total, calls


def report_zip_reads(args, scenario, label, directory, names, target):
    """The bytes naro (a batch run in `directory`) and the serial smart floor
    read from the ZIP archives `names` of it, per archive."""
    paths = [os.path.join(directory, name) for name in names]
    naro = bytes_read(args, [args.naro, "-B"], directory, paths)
    floor = bytes_read(args, [args.smart_floor, "."], directory, paths)
    if naro is None or floor is None:
        print("  bytes read per ZIP: not counted (no strace)")
        record(scenario, f"{label} bytes read per ZIP", "not counted (no strace)")
        return
    count = len(names)
    value = naro[0] / floor[0]
    print(f"  bytes read per ZIP ({count} archives): naro {naro[0] / count / 1000:.1f} KB in "
          f"{naro[1] / count:.2f} reads, smart floor {floor[0] / count / 1000:.1f} KB in "
          f"{floor[1] / count:.2f} reads: {value:.2f}x")
    record(scenario, f"{label} bytes read per ZIP naro/smart floor",
           f"{value:.2f}x ({naro[0] / count / 1000:.1f} KB in {naro[1] / count:.2f} reads, against "
           f"{floor[0] / count / 1000:.1f} KB in {floor[1] / count:.2f})", f"<= {target}",
           value <= target)


# --- naro, the peer and the floors on an area (small, mix) ------------------

def measure_area(args, scenario, profile, count, peer_runs):
    area = get_area(args, scenario, profile, count)
    peer_listing = os.path.join(args.work, f"peer-{profile}-{count}.txt")
    peer_scratch = scratch_dir(args, "peer-scratch")
    # The peer reads the same bytes as the others, so it is not warmed
    # separately when it runs only once.
    naro = Command("naro -B", [args.naro, "-B"], area.path, args.runs, rss=True)
    peer = Command("peer (shell loop)", ["bash", args.peer, peer_listing, peer_scratch],
                   area.path, peer_runs, warm=peer_runs > 1)
    floor = Command("read floor", [args.floor, "."], area.path, args.runs)
    smart = smart_floors(args, area.path, args.runs)
    time_rounds([naro, *smart, floor, peer], args.runs)
    print_series([naro, peer, *smart, floor])
    report_naro_listing(scenario, area)
    check_smart_floor(args, area)
    if peer.series.runs:
        done, total = check_peer_listing(peer_listing, area.files)
        print(f"  peer's listing: {done}/{total} descriptions")
    print(f"  naro/smart floor ({args.cpus} CPUs) {ratio(naro, smart[1]):.2f}x, "
          f"naro/read floor {ratio(naro, floor):.2f}x")
    return {"count": count, "area": area, "naro": naro, "peer": peer, "floor": floor,
            "smart": smart}


def small_summary(results):
    """The per-size lines of the small scenario, and its rows in the table."""
    lines = []
    base = results[0]
    base_per_file = base["naro"].series.median() / base["count"]
    base_rss = base["naro"].series.max_rss_mib()
    for result in results:
        count = result["count"]
        naro, peer, floor = result["naro"], result["peer"], result["floor"]
        parts = [f"N={count}:"]
        if peer.series.runs:
            value = ratio(peer, naro)
            if result is base:
                met = value >= PEER_RATIO_MIN
                parts.append(f"peer/naro {value:.1f}x (>= {PEER_RATIO_MIN}: {verdict(met)})")
                record("small", f"N={count} peer/naro", f"{value:.1f}x", f">= {PEER_RATIO_MIN}", met)
            else:
                parts.append(f"peer/naro {value:.1f}x")
                record("small", f"N={count} peer/naro", f"{value:.1f}x")
        else:
            parts.append("peer/naro not measured")
        value = ratio(naro, floor)
        met = value <= FLOOR_RATIO_MAX
        parts.append(f"naro/floor {value:.2f}x (<= {FLOOR_RATIO_MAX}: {verdict(met)})")
        record("small", f"N={count} naro/floor", f"{value:.2f}x", f"<= {FLOOR_RATIO_MAX}", met)
        record_smart("small", f"N={count}", naro, result["smart"])
        rss = naro.series.max_rss_mib()
        growth = ""
        met = rss < RSS_MAX_MIB
        record("small", f"N={count} naro peak RSS", f"{rss:.1f} MiB", f"< {RSS_MAX_MIB} MiB", met)
        if result is not base:
            factor = rss / base_rss
            growth = f"; {factor:.2f}x of N={base['count']}"
            record("small", f"N={count} peak RSS / N={base['count']}", f"{factor:.2f}x", "", None)
        parts.append(f"naro peak RSS {rss:.1f} MiB (< {RSS_MAX_MIB}: {verdict(met)}{growth})")
        per_file = naro.series.median() / count
        scaling = ""
        if result is not base:
            factor = per_file / base_per_file
            met = factor <= PER_FILE_GROWTH_MAX
            scaling = (f" ({factor:.2f}x of N={base['count']}, <= {PER_FILE_GROWTH_MAX}: "
                       f"{verdict(met)})")
            record("small", f"N={count} time per file / N={base['count']}", f"{factor:.2f}x",
                   f"<= {PER_FILE_GROWTH_MAX}", met)
        parts.append(f"naro {per_file * 1e6:.1f} us/file{scaling}")
        lines.append("  ".join(parts))
    return lines


def scenario_small(args):
    results = []
    for index, count in enumerate(sorted(args.sizes)):
        peer_runs = min(args.runs, args.peer_runs if index == 0 else args.peer_runs_large)
        if count > args.peer_max_size:
            peer_runs = 0
        results.append(measure_area(args, "small", "small", count, peer_runs))
    if args.by_kind:
        measure_by_kind(args, results[0])
    print()
    for line in small_summary(results):
        print(line)


def measure_by_kind(args, result):
    """naro's time per file for each kind alone, and the share of the whole
    run that the kind's files account for."""
    def median_run(directory):
        series = Series("")
        run_timed([args.naro, "-B"], directory)
        for _ in range(args.runs):
            series.add(run_timed([args.naro, "-B"], directory))
        return series.median()

    area = result["area"]
    whole = result["naro"].series.median()
    empty = os.path.join(args.work, "kinds-empty")
    os.makedirs(empty, exist_ok=True)
    fixed = median_run(empty)
    print(f"\nnaro by kind at N={result['count']} ({args.runs} runs each, median; "
          f"a run in an empty directory takes {seconds_text(fixed)}, taken off below):")
    print(f"  {'kind':10} {'files':>6} {'per file':>10} {'share of run':>13}")
    for kind in sorted({entry["kind"] for entry in area.files}):
        directory, names = linked_area(
            area, os.path.join(args.work, f"kinds-{result['count']}", kind),
            lambda entry, kind=kind: entry["kind"] == kind)
        spent = max(0.0, median_run(directory) - fixed)
        print(f"  {kind:10} {len(names):>6} {seconds_text(spent / len(names)):>10} "
              f"{100 * spent / whole:>12.0f}%")


def scenario_mix(args):
    for index, count in enumerate(sorted(args.mix_sizes)):
        peer_runs = min(args.runs, args.peer_runs if index == 0 else args.peer_runs_large)
        if count > args.peer_max_size:
            peer_runs = 0
        result = measure_area(args, "mix", "mix", count, peer_runs)
        if result["peer"].series.runs:
            record("mix", f"N={count} peer/naro", f"{ratio(result['peer'], result['naro']):.1f}x")
        record_smart("mix", f"N={count}", result["naro"], result["smart"], MIX_SMART_RATIO_MAX)
        record("mix", f"N={count} naro/read floor", f"{ratio(result['naro'], result['floor']):.2f}x")
        record("mix", f"N={count} naro peak RSS",
               f"{result['naro'].series.max_rss_mib():.1f} MiB")
        if index == 0:
            area = result["area"]
            zips = [entry["name"] for entry in area.of_kind("zip", "zip-bare")]
            report_zip_reads(args, "mix", f"N={count}", area.path, zips, MIX_ZIP_READ_RATIO_MAX)


# --- the ZIP archives of a mix area alone ------------------------------------

def scenario_zip(args):
    count = min(args.mix_sizes)
    area = get_area(args, "zip", "mix", count)
    directory, names = linked_area(area, area.path + "-zip",
                                   lambda entry: make_area.base_kind(entry["kind"]) == "zip")
    print(f"  the {len(names)} ZIP archives alone, in {directory}")
    naro = Command("naro -B", [args.naro, "-B"], directory, args.runs, rss=True)
    smart = smart_floors(args, directory, args.runs)
    time_rounds([naro, *smart], args.runs)
    print_series([naro, *smart])
    zip_area = Area(directory, [entry for entry in area.files if entry["name"] in set(names)],
                    0, 0)
    report_naro_listing("zip", zip_area)
    record_smart("zip", f"{len(names)} ZIP", naro, smart)
    report_zip_reads(args, "zip", f"{len(names)} ZIP", directory, names, ZIP_READ_RATIO_MAX)


# --- the ARJ-heavy area -----------------------------------------------------

def scenario_arj(args):
    count = args.arj_size
    area = get_area(args, "arj", "arj", count)
    archives = len(area.of_kind("arj", "arj-bare"))
    jobs = len(os.sched_getaffinity(0))
    serial_scratch = scratch_dir(args, "arj-floor-1")
    parallel_scratch = scratch_dir(args, f"arj-floor-{jobs}")
    naro = Command("naro -B", [args.naro, "-B"], area.path, args.runs, rss=True)
    serial = Command(f"arj e loop ({archives} archives)",
                     ["bash", args.arj_floor, serial_scratch, "1"], area.path, args.runs)
    parallel = Command(f"arj e, {jobs} loops at once",
                       ["bash", args.arj_floor, parallel_scratch, str(jobs)], area.path, args.runs)
    smart = smart_floors(args, area.path, args.runs)
    time_rounds([naro, serial, parallel, *smart], args.runs)
    print_series([naro, serial, parallel, *smart])
    report_naro_listing("arj", area)
    check_smart_floor(args, area)
    per_arj = serial.series.median() / archives
    print(f"  one arj run takes {seconds_text(per_arj)} (serial loop, median)")
    record("arj", f"N={count} naro/arj loop", f"{ratio(naro, serial):.2f}x")
    record("arj", f"N={count} naro/{jobs} arj loops at once", f"{ratio(naro, parallel):.2f}x")
    record_smart("arj", f"N={count}", naro, smart)


# --- ARJ archives against ZIP archives of the same members -----------------

def scenario_twin(args):
    count = args.twin_size
    arj = get_area(args, "twin", "twin-arj", count)
    zip_area = get_area(args, "twin", "twin-zip", count)
    naro_arj = Command(f"naro -B, {count} ARJ", [args.naro, "-B"], arj.path, args.runs, rss=True)
    naro_zip = Command(f"naro -B, {count} ZIP", [args.naro, "-B"], zip_area.path, args.runs,
                       rss=True)
    smart_arj = smart_floors(args, arj.path, args.runs)
    time_rounds([naro_arj, naro_zip, *smart_arj], args.runs)
    print_series([naro_arj, naro_zip, *smart_arj])
    report_naro_listing("twin", arj, "naro's listing of the ARJ area")
    report_naro_listing("twin", zip_area, "naro's listing of the ZIP area")
    check_smart_floor(args, arj)
    value = ratio(naro_arj, naro_zip)
    record("twin", f"N={count} ARJ area/ZIP area", f"{value:.2f}x", f"<= {TWIN_RATIO_MAX}",
           value <= TWIN_RATIO_MAX)
    record_smart("twin", f"N={count} ARJ area", naro_arj, smart_arj)


# --- the PKZIP 1.x methods --------------------------------------------------

# Members of the shared corpus's archives packed with shrink (method 1) and
# implode (6), both windows and both tree counts, of the sizes descriptions
# have: (archive, member).
PKZIP1_MEMBERS = [
    ("hwzip-shrink.zip", "TESTDAT1.TXT"), ("hwzip-shrink.zip", "TESTDAT2.TXT"),
    ("pkzip080-shrink.zip", "TEST.ANS"), ("pkzip080-shrink.zip", "TEST.GIF"),
    ("pkzip080-shrink.zip", "TEST.PNG"), ("pkzip080-shrink.zip", "TEST.JPG"),
    ("hwzip-implode.zip", "TESTDAT1.TXT"), ("hwzip-implode.zip", "TESTDAT2.TXT"),
    ("pkzip1-implode.zip", "MAPDEF"), ("pkzip1-implode.zip", "4MAP.EXE"),
    ("pkzip1-implode.zip", "4MAP.DOC"), ("pkzip110-implode.zip", "TEST.GIF"),
    ("pkzip110-implode.zip", "TEST.PNG"), ("pkzip110-implode.zip", "TEST.JPG"),
]


def local_members(data):
    """The members of a ZIP archive whose local headers follow one another
    from its start: name -> (version, flags, method, CRC-32, packed data,
    size)."""
    import struct
    members = {}
    at = 0
    while at + 30 <= len(data) and data[at:at + 4] == b"PK\x03\x04":
        version, flags, method, _, _, crc, packed, size, name_length, extra_length = \
            struct.unpack("<HHHHHIIIHH", data[at + 4:at + 30])
        start = at + 30 + name_length + extra_length
        name = data[at + 30:at + 30 + name_length].decode("latin-1")
        members[name] = (version, flags, method, crc, data[start:start + packed], size)
        at = start + packed
    return members


def zip_of(members):
    """A ZIP archive of (name, version, flags, method, CRC-32, packed, size)."""
    import struct
    locals_, central = b"", b""
    for name, version, flags, method, crc, packed, size in members:
        raw = name.encode()
        common = struct.pack("<HHHHHIIIHH", version, flags, method, 0x6000, 0x1C41, crc,
                             len(packed), size, len(raw), 0)
        central += (b"PK\x01\x02" + struct.pack("<H", version) + common +
                    struct.pack("<HHHII", 0, 0, 0, 0x20, len(locals_)) + raw)
        locals_ += b"PK\x03\x04" + common + raw + packed
    end = b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, len(members), len(members),
                                         len(central), len(locals_), 0)
    return locals_ + central + end


def pkzip1_areas(args, count):
    """The area of `count` archives whose FILE_ID.DIZ is one of
    PKZIP1_MEMBERS, as its archive packed it, and the twin area with the same
    members deflated; each archive holds a stored README beside it. Built
    again when missing; None without the corpus."""
    import zlib
    corpus = os.path.join(args.corpus, "zip")
    if not all(os.path.exists(os.path.join(corpus, archive)) for archive, _ in PKZIP1_MEMBERS):
        return None
    old = os.path.join(args.work, f"pkzip1-{count}")
    deflated = os.path.join(args.work, f"pkzip1-deflated-{count}")
    stamp = f"{count} {len(PKZIP1_MEMBERS)}"
    if all(os.path.exists(os.path.join(path, ".stamp")) and
           open(os.path.join(path, ".stamp")).read() == stamp for path in (old, deflated)):
        return old, deflated
    packed = []
    for archive, name in PKZIP1_MEMBERS:
        with open(os.path.join(corpus, archive), "rb") as handle:
            member = local_members(handle.read())[name]
        plain = subprocess.run(["unzip", "-p", os.path.join(corpus, archive), name],
                               capture_output=True, check=True).stdout
        packer = zlib.compressobj(9, zlib.DEFLATED, -15)
        deflate = packer.compress(plain) + packer.flush()
        packed.append((member, (20, 0, 8, member[3], deflate, len(plain))))
    readme = b"Read me first.\r\n"
    readme_member = ("README.TXT", 10, 0, 0, zlib.crc32(readme), readme, len(readme))
    for path, which in ((old, 0), (deflated, 1)):
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
        for index in range(count):
            version, flags, method, crc, data, size = packed[index % len(packed)][which]
            name = os.path.join(path, f"OLD{index:05d}.ZIP")
            with open(name, "wb") as handle:
                handle.write(zip_of([readme_member,
                                     ("FILE_ID.DIZ", version, flags, method, crc, data, size)]))
            os.utime(name, (820454400, 820454400))
        with open(os.path.join(path, ".stamp"), "w") as handle:
            handle.write(stamp)
    return old, deflated


def scenario_pkzip1(args):
    count = args.pkzip1_size
    areas = pkzip1_areas(args, count)
    if areas is None:
        print(f"\npkzip1: skipped (no shared corpus at {args.corpus})")
        record("pkzip1", f"N={count} shrunk and imploded/deflated", "not measured (no corpus)")
        return
    old, deflated = areas
    for path in areas:
        DISK_USED["pkzip1"] = DISK_USED.get("pkzip1", 0) + sum(
            os.stat(os.path.join(path, name)).st_blocks * 512 for name in os.listdir(path))
    print(f"\npkzip1: {count} archives, FILE_ID.DIZ shrunk or imploded ({old}), and the same "
          f"members deflated ({deflated})")
    naro_old = Command(f"naro -B, {count} shrunk and imploded", [args.naro, "-B"], old,
                       args.runs, rss=True)
    naro_deflated = Command(f"naro -B, {count} deflated", [args.naro, "-B"], deflated, args.runs,
                            rss=True)
    time_rounds([naro_old, naro_deflated], args.runs)
    print_series([naro_old, naro_deflated])
    with open(os.path.join(old, "DIR.TXT"), "rb") as a, \
            open(os.path.join(deflated, "DIR.TXT"), "rb") as b:
        old_listing, deflated_listing = a.read(), b.read()
    none = old_listing.count(b" File has no FILE_ID.DIZ..")
    same = old_listing == deflated_listing and none == 0
    print(f"  naro's listings of the two areas are {'the same' if same else 'NOT the same'}"
          f" ({none} entries without a description in the shrunk and imploded area)")
    if not same:
        record("pkzip1", "naro's listing of the shrunk and imploded area",
               f"{none} of {count} without a description", "the deflated area's", False)
    value = ratio(naro_old, naro_deflated)
    record("pkzip1", f"N={count} shrunk and imploded/deflated", f"{value:.2f}x",
           f"<= {PKZIP1_RATIO_MAX}", value <= PKZIP1_RATIO_MAX)


# --- tiny ZIP archives ------------------------------------------------------

def tiny_rss_limit_mib(count):
    return TINY_RSS_BASE_MIB + TINY_RSS_PER_FILE * count / MIB


def count_system_calls(args, area, how):
    """The system calls of one untimed naro -B run and its helpers: the total
    and the count of each call; None when the tool is missing or not usable.
    `how` is "perf" (the kernel's tracepoint of every call, counted in the
    kernel: the run goes at its own pace) or "strace" (`strace -f -c`, which
    stops every call and makes it many times as slow)."""
    log = os.path.join(args.work, f"tiny-{how}.log")
    calls = {}
    if how == "perf":
        if args.perf is None:
            return None
        argv = [args.perf, "stat", "-x,", "-e", "syscalls:sys_enter_*", "-o", log, "--",
                args.naro, "-B"]
        if subprocess.run([SPAWN, area.path] + argv, capture_output=True,
                          text=True).stdout.split()[2:3] != ["0"]:
            return None
        with open(log) as handle:
            for line in handle:
                fields = line.split(",")
                # "COUNT,,syscalls:sys_enter_NAME,..."
                if len(fields) > 2 and fields[0].isdigit() and int(fields[0]) > 0:
                    calls[fields[2].removeprefix("syscalls:sys_enter_")] = int(fields[0])
    else:
        if args.strace is None:
            return None
        run_timed([args.strace, "-f", "-c", "-o", log, args.naro, "-B"], area.path)
        with open(log) as handle:
            for line in handle:
                fields = line.split()
                # "% time  seconds  usecs/call  calls  [errors]  syscall"
                if len(fields) in (5, 6) and fields[3].isdigit() and fields[-1] != "total":
                    calls[fields[-1]] = int(fields[3])
    os.remove(log)
    return (sum(calls.values()), calls) if calls else None


def report_system_calls(args, area, count):
    for how, label in (("perf", "perf stat, every system call's tracepoint"),
                       ("strace", "strace -f -c")):
        counted = count_system_calls(args, area, how)
        measure = f"N={count} system calls per file" + (" (strace -f -c)" if how == "strace"
                                                         else "")
        if counted is None:
            print(f"  system calls ({label}): not counted (no {how}, or it cannot trace here)")
            record("tiny", measure, f"not counted (no usable {how})")
            continue
        total, calls = counted
        biggest = sorted(calls.items(), key=lambda item: -item[1])
        breakdown = ", ".join(f"{name} {number / count:.2f}" for name, number in biggest
                              if number / count >= 0.01)
        value = total / count
        print(f"  system calls ({label}): {total} in the run, {value:.2f} per file: {breakdown}")
        if how == "perf":
            record("tiny", measure, f"{value:.2f} ({breakdown})", f"<= {TINY_SYSCALLS_MAX}",
                   value <= TINY_SYSCALLS_MAX)
        else:
            record("tiny", measure, f"{value:.2f} ({breakdown})")


def scenario_tiny(args):
    results = []
    for count in sorted(args.tiny_sizes):
        area = get_area(args, "tiny", "tiny", count)
        naro = Command("naro -B", [args.naro, "-B"], area.path, args.runs, rss=True)
        floor = Command("read floor", [args.floor, "."], area.path, args.runs)
        smart = smart_floors(args, area.path, args.runs)
        time_rounds([naro, *smart, floor], args.runs)
        print_series([naro, *smart, floor])
        report_naro_listing("tiny", area)
        switches = naro.series.median_switches()
        print(f"  naro's voluntary context switches (its whole tree, median): {switches:.0f}, "
              f"{switches / count:.3f} per file")
        record_smart("tiny", f"N={count}", naro, smart,
                     TINY_SMART_RATIO_MAX if count >= TINY_FLAT_FROM else None)
        record("tiny", f"N={count} voluntary context switches",
               f"{switches:.0f} ({switches / count:.3f} per file)")
        if count <= TINY_SYSCALL_COUNT_MAX:
            report_system_calls(args, area, count)
        sampled = sample_tree_memory([args.naro, "-B"], area.path)
        tree = None
        if sampled is None:
            print("  naro's whole process tree: the run is too short to sample")
        else:
            tree = sampled[0] / 1024
            print(f"  naro's whole process tree (sampled): peak {tree:.1f} MiB in all, "
                  f"up to {sampled[1]} processes")
        results.append((count, naro, floor, tree))
    base_count, base_naro = results[0][0], results[0][1]
    base_per_file = base_naro.series.median() / base_count
    for count, naro, floor, tree in results:
        value = ratio(naro, floor)
        record("tiny", f"N={count} naro/floor", f"{value:.2f}x", f"<= {TINY_FLOOR_RATIO_MAX}",
               value <= TINY_FLOOR_RATIO_MAX)
        per_file = naro.series.median() / count
        if count != base_count:
            factor = per_file / base_per_file
            record("tiny", f"N={count} time per file / N={base_count}",
                   f"{factor:.2f}x ({per_file * 1e6:.1f} us)", f"<= {PER_FILE_GROWTH_MAX}",
                   factor <= PER_FILE_GROWTH_MAX)
        else:
            record("tiny", f"N={count} time per file", f"{per_file * 1e6:.1f} us")
        flat = next((result for result in results if result[0] >= TINY_FLAT_FROM), None)
        if flat is not None and count > flat[0]:
            factor = per_file / (flat[1].series.median() / flat[0])
            record("tiny", f"N={count} time per file / N={flat[0]}", f"{factor:.2f}x",
                   f"<= {TINY_FLAT_MAX}", factor <= TINY_FLAT_MAX)
        limit = tiny_rss_limit_mib(count)
        rss = naro.series.max_rss_mib()
        record("tiny", f"N={count} peak RSS, largest process", f"{rss:.1f} MiB",
               f"<= {limit:.1f} MiB", rss <= limit)
        if tree is not None:
            record("tiny", f"N={count} peak PSS, whole tree (sampled)", f"{tree:.1f} MiB",
                   f"<= {limit:.1f} MiB", tree <= limit)


# --- a cold page cache ------------------------------------------------------

def drop_caches():
    """Writes out what is dirty and drops the page cache and the directory
    and inode caches of the whole machine (root only)."""
    os.sync()
    with open("/proc/sys/vm/drop_caches", "w") as handle:
        handle.write("3\n")


def scenario_cold(args):
    count = args.cold_size
    area = get_area(args, "cold", "mix", count)
    try:
        drop_caches()
    except OSError as error:
        print(f"\ncold: skipped (the page cache cannot be dropped: {error.strerror}; "
              "it takes root)")
        record("cold", "skipped", "the page cache cannot be dropped (not root)")
        return
    naro = Command("naro -B, cold cache", [args.naro, "-B"], area.path, args.runs, rss=True)
    smart = Command(f"smart floor, {args.cpus} CPUs, cold cache",
                    [args.smart_floor, "-j", "0", "."], area.path, args.runs)
    # No warm-up: every run starts from a dropped cache, the programs' own
    # files included.
    for _ in range(args.runs):
        for command in (naro, smart):
            drop_caches()
            command.series.add(run_timed(command.argv, command.cwd))
        print(".", end="", flush=True)
    print()
    print_series([naro, smart])
    report_naro_listing("cold", area)
    value = ratio(naro, smart)
    print(f"  naro/smart floor ({args.cpus} CPUs), cold cache {value:.2f}x")
    record("cold", f"N={count} naro/smart floor ({args.cpus} CPUs), cold cache", f"{value:.2f}x",
           f"<= {COLD_RATIO_MAX}", value <= COLD_RATIO_MAX)
    record("cold", f"N={count} naro, cold cache", seconds_text(naro.series.median()))
    record("cold", f"N={count} smart floor ({args.cpus} CPUs), cold cache",
           seconds_text(smart.series.median()))


# --- naro on a terminal -----------------------------------------------------

TERMINAL_WRITE = re.compile(
    rb"^\d+\s+(?:write|writev|pwrite64|pwritev2?)\(\d+</dev/(?:pts/\d+|tty)>", re.MULTILINE)


def pty_argv(args, program_argv):
    # script runs the command through $SHELL -c; the benchmark sets SHELL to
    # /bin/sh. The command is naro's path and -B, both the benchmark's own.
    return [args.script, "-qec", shlex.join(program_argv), "/dev/null"]


def count_terminal_writes(args, area):
    """The write calls naro and its helpers make to the terminal in one run
    on a pseudo-terminal (the launcher's), counted by strace; None when
    strace is missing or not wanted."""
    if args.strace is None or args.no_write_count:
        return None
    log = os.path.join(args.work, "pty-strace.log")
    argv = [args.strace, "-f", "--seccomp-bpf", "-y", "-s", "0",
            "-e", "trace=write,writev,pwrite64,pwritev,pwritev2", "-o", log,
            SPAWN, "--pty", area.path, args.naro, "-B"]
    run_timed(argv, area.path)
    with open(log, "rb") as handle:
        count = len(TERMINAL_WRITE.findall(handle.read()))
    os.remove(log)
    return count


def scenario_pty(args):
    env = null_env(SHELL="/bin/sh")
    if args.script is None:
        print("\npty: note: no `script` program (util-linux); only the launcher's "
              "pseudo-terminal is measured")
    for count in sorted(args.pty_sizes):
        area = get_area(args, "pty", "tiny", count)
        plain = Command("naro -B, no terminal", [args.naro, "-B"], area.path, args.runs)
        direct = Command("naro -B on a pty (launcher)", [args.naro, "-B"], area.path,
                         args.runs, pty=True)
        commands = [plain, direct]
        compared = [("pty (launcher)/no terminal", direct)]
        if args.script is not None:
            terminal = Command("naro -B on a pty (script)", pty_argv(args, [args.naro, "-B"]),
                               area.path, args.runs, env=env)
            alone = Command("script -qec : (alone)", pty_argv(args, [":"]), area.path,
                            args.runs, env=env)
            commands += [terminal, alone]
            compared.insert(0, ("pty (script)/no terminal", terminal))
        time_rounds(commands, args.runs)
        print_series(commands)
        report_naro_listing("pty", area, "naro's listing (pty run)")
        for measure, command in compared:
            value = ratio(command, plain)
            record("pty", f"N={count} {measure}", f"{value:.2f}x", f"<= {PTY_RATIO_MAX}",
                   value <= PTY_RATIO_MAX)
        writes = count_terminal_writes(args, area)
        if writes is None:
            why = "not wanted" if args.no_write_count else "strace is missing"
            print(f"  write calls to the terminal: not counted ({why})")
            record("pty", f"N={count} terminal writes per file", f"not counted ({why})")
        else:
            print(f"  write calls to the terminal: {writes} in the run, "
                  f"{writes / count:.3f} per file")
            record("pty", f"N={count} terminal writes per file",
                   f"{writes / count:.3f} ({writes} in all)")


# --- one large text file ----------------------------------------------------

def size_value(text):
    """A size such as 2G, 500M or 2147483648 (powers of 1024)."""
    units = {"k": 1 << 10, "m": 1 << 20, "g": 1 << 30}
    text = text.strip().lower().removesuffix("ib").removesuffix("b")
    if text and text[-1] in units:
        return int(float(text[:-1]) * units[text[-1]])
    return int(text)


def scenario_text(args):
    size = args.text_size
    directory = os.path.join(args.work, "plain")
    os.makedirs(directory, exist_ok=True)
    path = os.path.join(directory, "PLAIN.TXT")
    if not os.path.exists(path) or os.path.getsize(path) != size:
        free = shutil.disk_usage(directory).free
        if free < size + GIB:
            print(f"\ntext: skipped ({free / GIB:.1f} GiB free, {size / GIB:.1f} GiB needed)")
            record("text", "skipped", "not enough disk")
            return
    started = time.perf_counter()
    built = make_area.build_plain_text(path, size, args.seed)
    how = f"built in {time.perf_counter() - started:.1f} s" if built else "reused"
    DISK_USED["text"] = os.stat(path).st_blocks * 512
    print(f"\ntext: {path} ({size / MIB:.0f} MiB, no description markers, {how})", flush=True)
    with open("/proc/meminfo") as handle:
        available = next(int(line.split()[1]) * 1024 for line in handle
                         if line.startswith("MemAvailable:"))
    if available < size * 1.5:
        print(f"  note: {available / GIB:.1f} GiB of memory available; the file may not stay "
              "in the page cache, and both commands then read the disk")
    scratch = scratch_dir(args, "plain-run")
    # The output check first: a file without markers leaves no FILE_ID.DIZ.
    run_timed([args.naro, path], scratch)
    left = sorted(os.listdir(scratch))
    print(f"  naro's output: {'no FILE_ID.DIZ, as expected' if not left else left}")
    record("text", "naro leaves no FILE_ID.DIZ", "yes" if not left else "NO", "none", not left)
    naro = Command(f"naro {os.path.basename(path)}", [args.naro, path], scratch, args.text_runs,
                   rss=True)
    cat = Command(f"cat {os.path.basename(path)} > /dev/null", ["cat", path], scratch,
                  args.text_runs)
    smart = Command(f"smart floor {os.path.basename(path)}", [args.smart_floor, path], scratch,
                    args.text_runs)
    time_rounds([naro, cat, smart], args.text_runs)
    print_series([naro, cat, smart])
    record("text", f"{size / MIB:.0f} MiB naro/smart floor", f"{ratio(naro, smart):.2f}x")
    value = ratio(naro, cat)
    rate = size / naro.series.median() / MIB
    print(f"  naro reads {rate:.0f} MiB/s")
    record("text", f"{size / MIB:.0f} MiB naro/cat", f"{value:.2f}x", f"<= {TEXT_RATIO_MAX}",
           value <= TEXT_RATIO_MAX)


def tag_entry_line(naro):
    """The line every entry with a description ends with when `naro` has a
    tag file beside it (bench/run writes one), else b""."""
    tag_file = os.path.splitext(naro)[0] + ".TAG"
    if not os.path.exists(tag_file):
        return b""
    with open(tag_file, "rb") as handle:
        return b" " + handle.read().splitlines()[0] + b"\n"


def copied_out(diz, tag):
    """The body of a DIR.TXT entry for a FILE_ID.DIZ taken from an archive: a
    space before it and before every line after a line break (a CR counts as
    the line's first byte, and is dropped), CR LF line ends, a closing LF
    where the text did not end a line, then the tag line."""
    out = [b" "]
    lines = diz.split(b"\n")
    for number, line in enumerate(lines):
        if number > 0:
            out.append(b"\r\n")
            if line:
                out.append(b" ")
        out.append(line.replace(b"\r", b""))
    if lines[-1] or len(lines) == 1:
        out.append(b"\n")
    out.append(tag)
    return b"".join(out)


def listing_whole(area, tag):
    """Whether the area's DIR.TXT holds every archive's FILE_ID.DIZ whole, in
    order, each under its header line; read entry by entry, never at once."""
    with open(os.path.join(area.path, "DIR.TXT"), "rb") as listing:
        for entry in area.files:
            name = entry["name"].encode()
            header = listing.readline()
            if not re.fullmatch(re.escape(name) + rb" P \d+\n", header):
                return False
            with zipfile.ZipFile(os.path.join(area.path, entry["name"])) as archive:
                body = copied_out(archive.read("FILE_ID.DIZ"), tag)
            if listing.read(len(body)) != body:
                return False
        return listing.read(1) == b""


def memory_zips(args):
    """Small ZIP archives each holding a FILE_ID.DIZ of 1,000,000 bytes, batch
    mode with a helper a CPU: DIR.TXT holds them whole, all of the run's
    processes together stay within MEMORY_TREE_MAX_MIB (sampled, on every CPU
    and on two), and, against --memory-against, the time."""
    area = get_area(args, "memory", "large", args.memory_zips)
    naro = Command("naro -B", [args.naro, "-B"], area.path, args.runs, rss=True)
    commands = [naro]
    if args.memory_against:
        commands.append(Command(f"against: {args.memory_against} -B",
                                [args.memory_against, "-B"], area.path, args.runs, rss=True))
    time_rounds(commands, args.runs)
    print_series(commands)
    if args.memory_against:
        value = ratio(naro, commands[1])
        record("memory", f"{args.memory_zips} large ZIPs: naro / against", f"{value:.2f}x",
               f"<= {MEMORY_RATIO_MAX}", value <= MEMORY_RATIO_MAX)
    usable = sorted(os.sched_getaffinity(0))
    for label, cpus in ((f"{len(usable)} CPUs", None), ("2 CPUs", set(usable[:2]))):
        sampled = sample_tree_memory([args.naro, "-B"], area.path, cpus=cpus)
        if sampled is None:
            print(f"  {label}: the run is too short to sample")
            continue
        tree = sampled[0] / 1024
        print(f"  {label}: peak {tree:.1f} MiB in all (PSS, sampled), up to {sampled[1]} processes")
        record("memory", f"{args.memory_zips} large ZIPs, {label}: peak PSS, whole tree (sampled)",
               f"{tree:.1f} MiB", f"<= {MEMORY_TREE_MAX_MIB} MiB", tree <= MEMORY_TREE_MAX_MIB)
    # The listing of the last run, the one on two CPUs.
    whole = listing_whole(area, tag_entry_line(args.naro))
    print(f"  DIR.TXT {'holds every description whole' if whole else 'is WRONG'}")
    record("memory", f"{args.memory_zips} large ZIPs: DIR.TXT holds every description whole",
           "yes" if whole else "NO", "whole", whole)
    os.remove(os.path.join(area.path, "DIR.TXT"))


def scenario_memory(args):
    """A text description of 80 MiB of zero bytes without an end marker, in
    single-file mode and in batch mode beside small ones: the output holds it
    whole, and the peak memory of the run's largest process (naro or a helper)
    stays far below it. Then the area of large descriptions (memory_zips)."""
    size = 80 * MIB
    begin = b"@BEGIN_FILE_ID.DIZ\r\n"
    directory = scratch_dir(args, "memory")
    huge = os.path.join(directory, "HUGE.TXT")
    with open(huge, "wb") as handle:
        handle.write(begin)
        handle.truncate(len(begin) + size)  # a hole: no disk
    for name in ("A.TXT", "Z.TXT"):
        with open(os.path.join(directory, name), "wb") as handle:
            handle.write(begin + b"small\r\n@END_FILE_ID.DIZ\r\n")
    print(f"\nmemory: {huge} ({size / MIB:.0f} MiB description of zero bytes, no end marker)")
    tag = tag_entry_line(args.naro)
    small = b" \r\n small\r\n" + tag
    zeros = b"\0" * size
    for mode, argv, output in (("single-file", [args.naro, "HUGE.TXT"], "FILE_ID.DIZ"),
                               ("batch", [args.naro, "-B"], "DIR.TXT")):
        peaks = []
        for _ in range(args.runs):
            peaks.append(run_timed(argv, directory).max_rss_kib)
        with open(os.path.join(directory, output), "rb") as handle:
            written = handle.read()
        if mode == "single-file":
            right = written == b"\r\n" + zeros + b"\n"
        else:
            headers = re.findall(rb"^[AHZ][A-Z.]*TXT P \d+\n", written, re.M)
            right = len(headers) == 3 and written == (headers[0] + small + headers[1] +
                                                      b" \r\n " + zeros + b"\n" + tag +
                                                      headers[2] + small)
        peak_mib = max(peaks) / 1024
        print(f"  {mode}: {output} of {len(written)} bytes, {'right' if right else 'WRONG'}; "
              f"peak memory {peak_mib:.1f} MiB")
        record("memory", f"{mode}: {output} holds the 80 MiB description whole",
               "yes" if right else "NO", "whole", right)
        record("memory", f"{mode}: peak memory of the largest process", f"{peak_mib:.1f} MiB",
               f"<= {MEMORY_PEAK_MAX_MIB} MiB", peak_mib <= MEMORY_PEAK_MAX_MIB)
        os.remove(os.path.join(directory, output))
    memory_zips(args)


# --- single-file mode per kind ----------------------------------------------

# What does the work of `naro FILE` without naro, per kind: a label and the
# command. FILE is an absolute path; the commands run in a scratch directory.
EMBEDDED_SED = "/FLID/,/\\x00\\x00FL/{s/.*FLID//;s/\\x00\\x00FL.*//;p}"


def single_peers(path):
    return {
        "zip": ("unzip -o -j", ["unzip", "-o", "-j", path, "FILE_ID.DIZ"]),
        "lha": ("lhasa p", ["lhasa", "pq", path, "file_id.diz"]),
        "arj": ("arj e", ["arj", "e", "-y", path, "FILE_ID.DIZ"]),
        "text": ("sed", ["sed", "-n", "/@BEGIN_FILE_ID.DIZ/,/@END_FILE_ID.DIZ/p", path]),
        "exe": ("tail | sed", ["sh", "-c", f"tail -c 27000 \"$1\" | sed -n '{EMBEDDED_SED}'",
                               "sh", path]),
    }


def hyperfine_compare(commands, runs, cwd):
    with tempfile.NamedTemporaryFile(suffix=".json") as export:
        argv = ["hyperfine", "-N", "--style", "none", "--warmup", "20", "--runs", str(runs),
                "--export-json", export.name]
        argv += [shlex.join(command) for command in commands]
        subprocess.run(argv, cwd=cwd, check=True, capture_output=True)
        with open(export.name) as handle:
            results = json.load(handle)["results"]
    return [(result["min"], result["median"]) for result in results]


def loop_compare(commands, runs, cwd):
    series = [Series("") for _ in commands]
    for _ in range(20):
        for command in commands:
            run_timed(command, cwd)
    # The order is reversed every other round, so that no command always
    # follows the same one.
    for round_number in range(runs):
        pairs = list(zip(commands, series))
        if round_number % 2 == 1:
            pairs.reverse()
        for command, one in pairs:
            one.add(run_timed(command, cwd))
    return [(one.min(), one.median()) for one in series]


def single_output_right(args, path, expected, scratch):
    """Runs naro FILE once and looks for the description's first line."""
    for name in os.listdir(scratch):
        os.remove(os.path.join(scratch, name))
    subprocess.run([args.naro, path], cwd=scratch, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    output = os.path.join(scratch, "FILE_ID.DIZ")
    if not os.path.exists(output):
        return False
    with open(output, "rb") as handle:
        return expected.encode() in handle.read()


def scenario_single(args):
    area = get_area(args, "single", "small", min(args.sizes))
    scratch = scratch_dir(args, "single")
    how = "hyperfine" if shutil.which("hyperfine") else "a loop"
    print(f"single-file mode per kind, {args.single_runs} runs each after 20 warm-up runs "
          f"({how}), in {scratch}:")
    for kind in ("zip", "lha", "arj", "text", "exe"):
        # A name without a leading '-' reads better in the output.
        entry = next((entry for entry in area.files
                      if entry["kind"] == kind and entry["description"] is not None
                      and not entry["name"].startswith("-")), None)
        if entry is None:
            continue
        path = os.path.join(area.path, entry["name"])
        peer_text, peer = single_peers(path)[kind]
        if shutil.which(peer[0]) is None:
            print(f"  {kind}: skipped (no {peer[0]})")
            continue
        right = single_output_right(args, path, entry["description"], scratch)
        commands = [[args.naro, path], peer, [args.smart_floor, path]]
        if kind == "zip":
            commands.append(["unzip", "-p", path, "FILE_ID.DIZ"])
        if how == "hyperfine":
            figures = hyperfine_compare(commands, args.single_runs, scratch)
        else:
            figures = loop_compare(commands, args.single_runs, scratch)
        for name in os.listdir(scratch):
            os.remove(os.path.join(scratch, name))
        value = figures[0][1] / figures[1][1]
        smart = figures[0][1] / figures[2][1]
        print(f"  {kind:5} {entry['name']:13} naro min {seconds_text(figures[0][0]):>9} "
              f"median {seconds_text(figures[0][1]):>9}   {peer_text}: min "
              f"{seconds_text(figures[1][0]):>9} median {seconds_text(figures[1][1]):>9}   "
              f"{value:.2f}x   smart floor: median {seconds_text(figures[2][1]):>9}   "
              f"{smart:.2f}x{'' if right else '   (naro wrote no such description!)'}")
        record("single", f"{kind.upper()} naro/smart floor", f"{smart:.2f}x")
        if kind == "zip":
            record("single", f"ZIP naro/{peer_text}", f"{value:.2f}x", f"<= {SINGLE_RATIO_MAX}",
                   value <= SINGLE_RATIO_MAX)
            printing = figures[0][1] / figures[3][1]
            print(f"  {'':5} {'':13} unzip -p: min {seconds_text(figures[3][0]):>9} median "
                  f"{seconds_text(figures[3][1]):>9}   {printing:.2f}x")
            record("single", "ZIP naro/unzip -p", f"{printing:.2f}x", f"<= {SINGLE_RATIO_MAX}",
                   printing <= SINGLE_RATIO_MAX)
        else:
            record("single", f"{kind.upper()} naro/{peer_text}", f"{value:.2f}x",
                   f"<= {SINGLE_RATIO_MAX}", value <= SINGLE_RATIO_MAX)
        if not right:
            record("single", f"{kind.upper()} naro's FILE_ID.DIZ", "WRONG", "the description",
                   False)


# --- UC2 archives -----------------------------------------------------------

COUNTING_WRAPPER = """#!/bin/sh
# Written by the benchmark: notes where it was started and with what (each
# argument that names an existing file resolved to its real path), then runs
# the real program.
line="{tool}	$(pwd -P)"
for arg do
  if [ -e "$arg" ]; then arg=$(readlink -f -- "$arg"); fi
  line="$line	$arg"
done
printf '%s\\n' "$line" >{log}/{tool}.$$
exec {real} "$@"
"""


def write_counting_wrappers(directory, log, programs):
    # Made afresh: a wrapper an older benchmark left (an `uc`) would come first.
    shutil.rmtree(directory, ignore_errors=True)
    os.makedirs(directory)
    for tool, real in programs.items():
        path = os.path.join(directory, tool)
        with open(path, "w") as handle:
            handle.write(COUNTING_WRAPPER.format(tool=tool, log=shlex.quote(log),
                                                 real=shlex.quote(real)))
        os.chmod(path, 0o755)


def inside(path, directory):
    return path == directory or path.startswith(directory.rstrip("/") + "/")


def check_archiver_starts(area, log):
    """From the wrappers' notes: how often each archiver started for each of
    its archives, and whether any ran with its working directory inside the
    area."""
    real_area = os.path.realpath(area.path)
    kind_of = {os.path.join(real_area, entry["name"]): make_area.base_kind(entry["kind"])
               for entry in area.files}
    tool_kind = {"arj": "arj", "uc2": "uc2"}
    starts = {path: 0 for path, kind in kind_of.items() if kind in tool_kind.values()}
    strays = []          # starts for no archive of the tool's kind
    inside_area = []     # starts whose working directory is in the area
    total = 0
    for name in sorted(os.listdir(log)):
        with open(os.path.join(log, name)) as handle:
            fields = handle.read().rstrip("\n").split("\t")
        tool, cwd, arguments = fields[0], fields[1], fields[2:]
        total += 1
        if inside(os.path.realpath(cwd), real_area):
            inside_area.append(cwd)
        archives = [arg for arg in arguments if arg in kind_of]
        if len(archives) != 1 or kind_of[archives[0]] != tool_kind[tool]:
            strays.append(" ".join(fields))
            continue
        starts[archives[0]] += 1
    return starts, kind_of, strays, inside_area, total


def scenario_uc2(args):
    zips, counted = args.uc2_zips, args.uc2_count
    area = get_area(args, "uc2", "uc2", zips, counted)
    without, _ = linked_area(area, area.path + "-without",
                             lambda entry: make_area.base_kind(entry["kind"]) != "uc2")
    # uc2 alone on PATH: no `uc`, which naro would take first.
    uc2_path = os.path.join(args.work, "path-uc2")
    os.makedirs(uc2_path, exist_ok=True)
    link = os.path.join(uc2_path, "uc2")
    if not os.path.islink(link) or os.readlink(link) != args.uc2:
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(args.uc2, link)
    env = null_env(PATH=uc2_path + os.pathsep + os.environ.get("PATH", ""))

    # What one start of each archiver costs, for scale, as naro runs them: uc2
    # lists FILE_ID.DIZ and prints it in one start.
    scratch = scratch_dir(args, "uc2-scratch")
    uc2_one = os.path.join(area.path, area.of_kind("uc2")[0]["name"])
    arj_one = os.path.join(area.path, area.of_kind("arj")[0]["name"])
    cost = {}
    for tool, argv in (("uc2", ["uc2", "-l", "-T", "-p", "--", uc2_one,
                                "[Ff][Ii][Ll][Ee]_[Ii][Dd].[Dd][Ii][Zz]"]),
                       ("arj", ["arj", "e", "-+", "-y", "-i", arj_one, "FILE_ID.DIZ"])):
        series = Series(tool)
        for _ in range(5):
            run_timed(argv, scratch, env)
        for _ in range(30):
            series.add(run_timed(argv, scratch, env))
        cost[tool] = series.median()
    print("  one start: " + ", ".join(f"{tool} {seconds_text(seconds)}"
                                      for tool, seconds in cost.items()) + " (median of 30)")

    with_uc2 = Command(f"naro -B, {len(area.files)} files", [args.naro, "-B"], area.path,
                       args.runs, env=env, rss=True)
    bare = Command(f"naro -B, {len(area.files) - counted} files (no UC2)", [args.naro, "-B"],
                   without, args.runs, env=env, rss=True)
    smart = smart_floors(args, area.path, args.runs)
    time_rounds([with_uc2, bare, *smart], args.runs)
    print_series([with_uc2, bare, *smart])
    report_naro_listing("uc2", area)
    check_smart_floor(args, area)
    value = ratio(with_uc2, bare)
    record("uc2", f"{zips} ZIP + {counted} ARJ + {counted} UC2: with/without the UC2",
           f"{value:.2f}x", f"<= {UC2_RATIO_MAX}", value <= UC2_RATIO_MAX)
    record_smart("uc2", "with the UC2", with_uc2, smart)

    # The UC2 share's CPU time (naro and everything it started, with the UC2
    # archives and without them) against what one uc2 start per archive
    # costs alone, as naro makes it, round after round.
    uc2_archives = [os.path.join(area.path, entry["name"]) for entry in area.of_kind("uc2")]
    starts = Series("one uc2 start per archive")
    for _ in range(args.runs):
        cpu = sum(run_timed(["uc2", "-l", "-T", "-p", "--", path,
                             "[Ff][Ii][Ll][Ee]_[Ii][Dd].[Dd][Ii][Zz]"], scratch, env).cpu
                  for path in uc2_archives)
        starts.add(Run(cpu, 0, 0, cpu))
    share = with_uc2.series.median_cpu() - bare.series.median_cpu()
    alone = starts.median_cpu()
    value = share / alone
    print(f"  CPU time: {seconds_text(with_uc2.series.median_cpu())} with the UC2 archives, "
          f"{seconds_text(bare.series.median_cpu())} without; {len(uc2_archives)} uc2 starts "
          f"alone {seconds_text(alone)} ({seconds_text(alone / len(uc2_archives))} each); "
          f"the share {value:.2f}x")
    record("uc2", f"the {len(uc2_archives)} UC2 archives' CPU time / one uc2 start each alone",
           f"{value:.2f}x ({seconds_text(share)} against {seconds_text(alone)})",
           f"<= {UC2_CPU_RATIO_MAX}", value <= UC2_CPU_RATIO_MAX)

    # Untimed: counting wrappers for arj and uc2, first on PATH.
    wrappers = os.path.join(args.work, "path-count")
    log = scratch_dir(args, "count-log")
    real_arj = shutil.which("arj")
    write_counting_wrappers(wrappers, log, {"arj": real_arj, "uc2": args.uc2})
    count_env = null_env(PATH=wrappers + os.pathsep + os.environ.get("PATH", ""))
    run_timed([args.naro_counting or args.naro, "-B"], area.path, count_env)
    report_naro_listing("uc2", area, "naro's listing (with the wrappers)")
    starts, kind_of, strays, inside_area, total = check_archiver_starts(area, log)
    for tool, kind in (("arj", "arj"), ("uc2", "uc2")):
        mine = [path for path in starts if kind_of[path] == kind]
        once = sum(starts[path] == 1 for path in mine)
        never = sum(starts[path] == 0 for path in mine)
        more = sum(starts[path] > 1 for path in mine)
        met = once == len(mine)
        most = max((starts[path] for path in mine), default=0)
        print(f"  {tool}: {sum(starts[path] for path in mine)} starts for its {len(mine)} "
              f"archives: once for {once}, never for {never}, more than once for {more} "
              f"(at most {most})")
        if tool == "arj":
            # naro reads ARJ archives itself: the wrapper must never run.
            record("uc2", "arj never started (ARJ is read in-process)",
                   f"{sum(starts[path] for path in mine)} starts", "0", never == len(mine))
            continue
        record("uc2", f"{tool} started once per archive of its own",
               f"{once} of {len(mine)}", "all", met)
    if strays:
        print(f"  starts for no archive of the program's own: {len(strays)}, e.g. {strays[0]}")
    record("uc2", "archiver starts for no archive of their own", str(len(strays)), "0",
           not strays)
    print(f"  working directory inside the area: {len(inside_area)} of {total} starts"
          + (f", e.g. {inside_area[0]}" if inside_area else ""))
    record("uc2", "archiver starts with their working directory in the area",
           f"{len(inside_area)} of {total}", "0", not inside_area)


# --- the kinds the settings file turns on -----------------------------------

def kinds_program(args):
    """The naro under test, copied beside a tag file and a settings file that
    turns every kind on (the settings are found beside the program)."""
    directory = os.path.join(args.work, "kinds-bin")
    os.makedirs(directory, exist_ok=True)
    program = os.path.join(directory, "naro")
    shutil.copy2(args.naro, program)
    tag = os.path.join(os.path.dirname(args.naro), "naro.TAG")
    if os.path.exists(tag):
        shutil.copy2(tag, program + ".TAG")
    with open(program + ".CFG", "w") as handle:
        handle.write(more_kinds.EVERY_KIND)
    return program


def converted_area(args, area, directory, kinds, share):
    """The area with `share` of its files (ZIP archives with a description,
    spread evenly) as archives of `kinds` in turn, and the rest linked; the
    files' entries as the listing should have them."""
    zips = [entry for entry in area.files if entry["kind"] == "zip"]
    wanted = int(len(area.files) * share)
    step = max(1, len(zips) // max(1, wanted))
    chosen = zips[::step][:wanted]
    chosen_names = {entry["name"] for entry in chosen}
    shutil.rmtree(directory, ignore_errors=True)
    os.makedirs(directory)
    files = []
    for entry in area.files:
        if entry["name"] not in chosen_names:
            os.link(os.path.join(area.path, entry["name"]), os.path.join(directory, entry["name"]))
            files.append(entry)
    for index, entry in enumerate(chosen):
        kind = kinds[index % len(kinds)]
        name = os.path.splitext(entry["name"])[0] + "." + more_kinds.EXTENSION[kind]
        more_kinds.convert(os.path.join(area.path, entry["name"]), kind,
                           os.path.join(directory, name))
        files.append({"name": name, "kind": kind, "description": entry["description"]})
    files.sort(key=lambda entry: entry["name"].encode())
    return Area(directory, files, 0, 0), chosen


def scenario_kinds(args):
    missing = more_kinds.missing_packers()
    if missing:
        print(f"\nkinds: skipped, {', '.join(missing)} not installed")
        return
    count = min(args.mix_sizes)
    area = get_area(args, "kinds", "mix", count)
    program = kinds_program(args)
    started = time.perf_counter()
    new, chosen = converted_area(args, area, area.path + "-kinds", more_kinds.LIBARCHIVE_KINDS, 0.1)
    print(f"  {len(chosen)} of its {len(area.files)} files ({', '.join(more_kinds.LIBARCHIVE_KINDS)} "
          f"in turn) made in {time.perf_counter() - started:.1f} s")
    as_kinds = Command(f"naro -B, {len(chosen)} in the new kinds", [program, "-B"], new.path,
                       args.runs, rss=True)
    as_zips = Command("naro -B, the same files as ZIPs", [program, "-B"], area.path, args.runs,
                      rss=True)
    time_rounds([as_kinds, as_zips], args.runs)
    print_series([as_kinds, as_zips])
    report_naro_listing("kinds", new, "naro's listing with the new kinds")
    report_naro_listing("kinds", area, "naro's listing of the ZIPs")
    value = ratio(as_kinds, as_zips)
    record("kinds", f"N={count}, 10% in the libarchive kinds / as ZIPs", f"{value:.2f}x",
           f"<= {KINDS_RATIO_MAX}", value <= KINDS_RATIO_MAX)

    # The unar kinds: what naro's runs on them add, against one start of unar
    # per archive, serially (one CPU) and as naro runs (every CPU).
    unar_count = max(1, count // 20)
    subset = Area(area.path, [entry for entry in area.files if entry["kind"] == "zip"][:unar_count],
                  0, 0)
    unar_area, unar_chosen = converted_area(args, subset, area.path + "-unar",
                                            more_kinds.UNAR_KINDS, 1.0)
    zip_area, _ = linked_area(subset, area.path + "-unar-zips", lambda entry: True)
    zip_area = Area(zip_area, subset.files, 0, 0)
    scratch = scratch_dir(args, "kinds-unar-scratch")
    loop = os.path.join(scratch, "unar-once.sh")
    with open(loop, "w") as handle:
        handle.write('#!/bin/sh\nfor f in "$1"/*; do\n  case $f in */DIR.TXT) continue;; esac\n'
                     '  rm -rf "$2"/x && mkdir "$2"/x\n'
                     '  unar -q -f -D -nr -k skip -o "$2"/x -- "$f" '
                     '"[Ff][Ii][Ll][Ee]_[Ii][Dd].[Dd][Ii][Zz]" >/dev/null 2>&1\ndone\n')
    os.chmod(loop, 0o755)
    one_cpu = ["taskset", "-c", str(min(os.sched_getaffinity(0)))]
    commands = [
        Command(f"naro -B, {len(unar_chosen)} unar kinds, one CPU", one_cpu + [program, "-B"],
                unar_area.path, args.runs),
        Command(f"naro -B, the same as ZIPs, one CPU", one_cpu + [program, "-B"], zip_area.path,
                args.runs),
        Command(f"unar once per archive ({len(unar_chosen)})", ["sh", loop, unar_area.path, scratch],
                scratch, args.runs),
        Command(f"naro -B, {len(unar_chosen)} unar kinds", [program, "-B"], unar_area.path,
                args.runs),
    ]
    time_rounds(commands, args.runs)
    print_series(commands)
    report_naro_listing("kinds", unar_area, "naro's listing of the unar kinds")
    added = commands[0].series.median() - commands[1].series.median()
    starts = commands[2].series.median()
    value = added / starts
    print(f"  one unar start: {seconds_text(starts / len(unar_chosen))}; naro adds "
          f"{seconds_text(added / len(unar_chosen))} an archive on one CPU")
    record("kinds", f"{len(unar_chosen)} unar kinds, one CPU: added / one unar start each",
           f"{value:.2f}x", f"<= {KINDS_UNAR_RATIO_MAX}", value <= KINDS_UNAR_RATIO_MAX)
    record("kinds", f"{len(unar_chosen)} unar kinds, every CPU / one unar start each",
           f"{ratio(commands[3], commands[2]):.2f}x")


# --- main -------------------------------------------------------------------

# --- what confinement costs ---------------------------------------------------

CONFINEMENT_RATIO_MAX = 1.05


def scenario_confinement(args):
    if not args.naro_unconfined:
        print("\nconfinement: skipped (no naro built without confinement: bench/run builds one, "
              "or give --naro-unconfined PROGRAM)")
        return
    for profile, count in (("mix", max(args.mix_sizes)), ("tiny", max(args.tiny_sizes))):
        area = get_area(args, "confinement", profile, count)
        confined = Command("naro -B, confined", [args.naro, "-B"], area.path,
                           args.confinement_runs)
        unconfined = Command("naro -B, built without confinement",
                             [args.naro_unconfined, "-B"], area.path, args.confinement_runs)
        time_rounds([confined, unconfined], args.confinement_runs)
        print_series([confined, unconfined])
        report_naro_listing("confinement", area)
        value = ratio(confined, unconfined)
        print(f"  confined/unconfined {value:.3f}x")
        record("confinement", f"{profile} N={count} wall, confined/unconfined", f"{value:.3f}x",
               f"<= {CONFINEMENT_RATIO_MAX}", value <= CONFINEMENT_RATIO_MAX)


def scenario_list(text):
    names = [name.strip() for name in text.split(",") if name.strip()]
    if names == ["all"]:
        return SCENARIOS
    unknown = [name for name in names if name not in SCENARIOS]
    if unknown or not names:
        raise argparse.ArgumentTypeError(
            f"unknown scenario {', '.join(unknown) or '(none)'}; choose from {', '.join(SCENARIOS)}")
    return names


def main():
    parser = argparse.ArgumentParser(prog="bench/run", description=__doc__.splitlines()[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter,
                                     epilog=__doc__[__doc__.index("The benchmark is"):
                                                    __doc__.index("In every comparison")])
    given = parser.add_argument_group("given by bench/run")
    given.add_argument("--floor", required=True, help="the read floor program")
    given.add_argument("--smart-floor", required=True, help="the smart floor program")
    given.add_argument("--peer", required=True, help="the peer script")
    given.add_argument("--arj-floor", required=True, help="the arj floor script")
    given.add_argument("--uc2", required=True, help="the uc2 program (UC2 archives)")
    given.add_argument("--spawn", required=True, help="the spawn_timed launcher")
    given.add_argument("--work", required=True, help="where the areas are kept")
    parser.add_argument("--naro-counting",
                        help="uc2: the naro whose archiver starts are counted (default: --naro); "
                             "the counting wrappers write outside their scratch directory, so "
                             "bench/run gives one built without confinement")
    parser.add_argument("--naro-unconfined",
                        help="confinement: the same naro built with -DNARO_CONFINEMENT=OFF "
                             "(bench/run gives it)")
    parser.add_argument("--naro", required=True,
                        help="the naro program (default: the one bench/run builds)")
    parser.add_argument("--scenarios", type=scenario_list, default=SCENARIOS,
                        help=f"comma-separated, from {','.join(SCENARIOS)} (default: all)")
    parser.add_argument("--seed", type=int, default=1, help="seed of the areas (default: 1)")
    parser.add_argument("--runs", type=int, default=5,
                        help="timed rounds of each comparison (default: 5)")
    parser.add_argument("--build-jobs", type=int, default=len(os.sched_getaffinity(0)),
                        help="processes that build the areas (default: one a core)")
    small = parser.add_argument_group("small, mix")
    small.add_argument("--sizes", type=int, nargs="+", default=[2000, 20000],
                       help="small: area sizes in files (default: 2000 20000)")
    small.add_argument("--mix-sizes", type=int, nargs="+", default=[5000, 20000, 100000],
                       help="mix: area sizes in files (default: 5000 20000 100000)")
    small.add_argument("--peer-runs", type=int, default=5,
                       help="timed runs of the peer at the smallest size (default: 5)")
    small.add_argument("--peer-runs-large", type=int, default=1,
                       help="timed runs of the peer at the other sizes (default: 1; 0 skips)")
    small.add_argument("--peer-max-size", type=int, default=20000,
                       help="the largest area the peer runs on (default: 20000; at 100,000 "
                            "one run takes minutes)")
    small.add_argument("--by-kind", action="store_true",
                       help="small: also time naro on each kind of file alone (smallest size)")
    other = parser.add_argument_group("the other scenarios")
    other.add_argument("--single-runs", type=int, default=100,
                       help="single: runs of each single-file command (default: 100)")
    other.add_argument("--arj-size", type=int, default=2000,
                       help="arj: files in the ARJ-heavy area (default: 2000)")
    other.add_argument("--twin-size", type=int, default=2000,
                       help="twin: archives in each of the two areas (default: 2000)")
    other.add_argument("--pkzip1-size", type=int, default=2000,
                       help="pkzip1: archives in each of the two areas (default: 2000)")
    other.add_argument("--corpus", default=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                        "..", "..", "shared", "corpus"),
                       help="pkzip1: the shared corpus, whose ZIP archives are read where they "
                            "are (default: ../shared/corpus beside the source tree)")
    other.add_argument("--tiny-sizes", type=int, nargs="+",
                       default=[2000, 20000, 200000, 1000000],
                       help="tiny: area sizes in files (default: 2000 20000 200000 1000000)")
    other.add_argument("--cold-size", type=int, default=20000,
                       help="cold: files in the mix area read with a cold cache (default: 20000)")
    other.add_argument("--pty-sizes", type=int, nargs="+", default=[2000, 20000, 200000],
                       help="pty: sizes of the tiny areas run on a terminal "
                            "(default: 2000 20000 200000)")
    other.add_argument("--no-write-count", action="store_true",
                       help="pty: do not count the write calls to the terminal (under strace "
                            "a run takes about 0.1 ms more for every write)")
    other.add_argument("--text-size", type=size_value, default=2 * GIB,
                       help="text: size of the text file, e.g. 2G or 300M (default: 2G)")
    other.add_argument("--text-runs", type=int, default=5,
                       help="text: timed rounds (default: 5)")
    other.add_argument("--confinement-runs", type=int, default=11,
                       help="confinement: timed rounds of each build (default: 11)")
    other.add_argument("--uc2-zips", type=int, default=2000,
                       help="uc2: ZIP archives in the area (default: 2000)")
    other.add_argument("--uc2-count", type=int, default=100,
                       help="uc2: ARJ archives and UC2 archives in the area (default: 100 each)")
    other.add_argument("--memory-zips", type=int, default=1000,
                       help="memory: ZIP archives with a description of 1,000,000 bytes "
                            "(default: 1000)")
    other.add_argument("--memory-against",
                       help="memory: another naro (a build of an earlier version, say) timed "
                            "round by round beside naro on the area of large descriptions")
    args = parser.parse_args()
    sizes = args.sizes + args.mix_sizes + args.tiny_sizes + args.pty_sizes + [args.arj_size]
    sizes += [args.twin_size, args.pkzip1_size, args.cold_size, args.memory_zips]
    if min(args.runs, args.single_runs, args.text_runs, args.build_jobs) < 1 or min(sizes) < 1:
        parser.error("runs, sizes and jobs must be at least 1")
    if args.uc2_zips < 0 or args.uc2_count < 1 or args.text_size < 1:
        parser.error("the uc2 counts and the text size must be positive")
    for name in ("work", "naro", "floor", "smart_floor", "peer", "arj_floor", "uc2", "corpus"):
        setattr(args, name, os.path.abspath(getattr(args, name)))
    if args.naro_unconfined:
        args.naro_unconfined = os.path.abspath(args.naro_unconfined)
    if args.memory_against:
        args.memory_against = os.path.abspath(args.memory_against)
    make_area.UC2_PROGRAM = args.uc2
    args.script = shutil.which("script")
    args.strace = shutil.which("strace")
    args.perf = shutil.which("perf")
    args.cpus = len(os.sched_getaffinity(0))
    global SPAWN
    SPAWN = os.path.abspath(args.spawn)
    os.makedirs(args.work, exist_ok=True)

    print(f"naro benchmark: {args.naro}, nproc {len(os.sched_getaffinity(0))}, seed {args.seed}, "
          f"{args.runs} rounds; scenarios {','.join(args.scenarios)}")
    timings = []
    for name in SCENARIOS:
        if name not in args.scenarios:
            continue
        started = time.perf_counter()
        globals()[f"scenario_{name}"](args)
        timings.append((name, time.perf_counter() - started, DISK_USED.get(name, 0)))
    print_summary(timings)


if __name__ == "__main__":
    main()
