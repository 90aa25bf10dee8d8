#!/usr/bin/env python3
"""Times naro's batch mode against the shell-loop peer and the read floor.

For each area size it builds (or reuses) a seeded file area, warms the cache,
and then runs naro -B, the read floor and the peer in turn, round after round,
so all three see the same area and the same warm cache. It reports the minimum
and the median of each, naro's peak resident memory from the rusage of the
finished child, and whether the listings hold the descriptions the area has.
Then it compares single-file mode on one ZIP of the area with one unzip run.
The last lines are one per size, with the figures the targets speak of.

Called by bench/run, which builds the programs first.
"""

import argparse
import json
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_area  # noqa: E402

MIB = 1 << 20

# The targets; the benchmark reports against them, nothing fails on them.
PEER_RATIO_MIN = 50       # peer / naro at the smallest size
FLOOR_RATIO_MAX = 3       # naro / floor at every size
RSS_MAX_MIB = 16          # naro's peak resident memory
RSS_GROWTH_MAX = 1.10     # "not growing with N": the peak at a larger size over the smallest
PER_FILE_GROWTH_MAX = 1.25  # time per file at the largest size over the smallest


class Run:
    def __init__(self, seconds, max_rss_kib):
        self.seconds = seconds
        self.max_rss_kib = max_rss_kib


SPAWN = None  # the launcher that times one command (spawn_timed)


def run_timed(argv, cwd):
    """Runs argv in cwd through the launcher; returns its wall time and the
    child's peak RSS. A command that fails ends the benchmark."""
    report = subprocess.run([SPAWN, cwd] + argv, capture_output=True, text=True)
    if report.returncode != 0:
        sys.exit(f"bench: {report.stderr.strip()}")
    seconds, max_rss_kib, code = report.stdout.split()
    if int(code) != 0:
        sys.exit(f"bench: {' '.join(argv)} in {cwd} ended with status {code}")
    return Run(float(seconds), int(max_rss_kib))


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


def seconds_text(seconds):
    if seconds >= 1:
        return f"{seconds:.3f} s"
    if seconds >= 1e-3:
        return f"{seconds * 1e3:.2f} ms"
    return f"{seconds * 1e6:.0f} us"


def verdict(met):
    return "met" if met else "MISSED"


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
    or the no-description line for a ZIP without one)."""
    with open(path, "rb") as handle:
        entries = entries_of(handle.read(), files)
    tally = {}
    for entry in files:
        body = entries[entry["name"]]
        if entry["description"] is None:
            good = body is not None and b" File has no FILE_ID.DIZ.." in body
        else:
            good = body is not None and entry["description"].encode() in body
        done, total = tally.get(entry["kind"], (0, 0))
        tally[entry["kind"]] = (done + good, total + 1)
    return tally


def check_peer_listing(path, files):
    with open(path, "rb") as handle:
        listing = handle.read()
    described = [entry for entry in files if entry["description"] is not None]
    return sum(entry["description"].encode() in listing for entry in described), len(described)


def tally_text(tally):
    return ", ".join(f"{kind} {done}/{total}" for kind, (done, total) in sorted(tally.items()))


# --- one area ---------------------------------------------------------------

def measure_area(args, count, peer_runs):
    area = os.path.join(args.work, f"area-{count}")
    started = time.perf_counter()
    manifest_path, built = make_area.build(area, args.seed, count,
                                           len(os.sched_getaffinity(0)))
    with open(manifest_path) as handle:
        files = json.load(handle)["files"]
    size = sum(os.path.getsize(os.path.join(area, entry["name"])) for entry in files)
    how = f"built in {time.perf_counter() - started:.1f} s" if built else "reused"
    print(f"\nN={count}: area {area} ({size / MIB:.0f} MiB, {how})", flush=True)

    peer_listing = os.path.join(args.work, f"peer-{count}.txt")
    commands = {
        "naro": [args.naro, "-B"],
        "floor": [args.floor, "."],
        "peer": ["bash", args.peer, peer_listing],
    }
    series = {name: Series(name) for name in commands}

    # One untimed run of each brings the area into the cache; the peer reads
    # the same bytes, so it is not warmed separately when it runs only once.
    run_timed(commands["naro"], area)
    run_timed(commands["floor"], area)
    if peer_runs > 1:
        run_timed(commands["peer"], area)
    for round_number in range(args.runs):
        series["naro"].add(run_timed(commands["naro"], area))
        series["floor"].add(run_timed(commands["floor"], area))
        if round_number < peer_runs:
            series["peer"].add(run_timed(commands["peer"], area))
        print(".", end="", flush=True)
    print()

    labels = {"naro": "naro -B", "peer": "peer (shell loop)", "floor": "read floor"}
    print(f"  {'':20} {'runs':>4} {'min':>11} {'median':>11}")
    for name in ("naro", "peer", "floor"):
        one = series[name]
        if not one.runs:
            print(f"  {labels[name]:20} {0:>4}   (not run)")
            continue
        extra = f"   peak RSS {one.max_rss_mib():.1f} MiB" if name == "naro" else ""
        print(f"  {labels[name]:20} {len(one.runs):>4} {seconds_text(one.min()):>11} "
              f"{seconds_text(one.median()):>11}{extra}")

    tally = check_naro_listing(os.path.join(area, "DIR.TXT"), files)
    right = sum(done for done, _ in tally.values())
    print(f"  naro's listing: {right}/{len(files)} entries as expected ({tally_text(tally)})")
    if right != len(files):
        print("  note: naro missed descriptions the area holds; its figures do not "
              "measure that work")
    if series["peer"].runs:
        done, total = check_peer_listing(peer_listing, files)
        print(f"  peer's listing: {done}/{total} descriptions")
    return {"count": count, "files": files, "area": area, "series": series}


# --- naro by kind -----------------------------------------------------------

def kind_area(result, kind):
    """A directory holding hard links to the area's files of one kind, so
    naro reads the very same (cached) bytes."""
    directory = os.path.join(os.path.dirname(result["area"]),
                             f"kinds-{result['count']}", kind)
    names = [entry["name"] for entry in result["files"] if entry["kind"] == kind]
    if os.path.isdir(directory):
        present = set(os.listdir(directory)) - {"DIR.TXT", "FILE_ID.DIZ"}
        if present == set(names):
            return directory, len(names)
        shutil.rmtree(directory)
    os.makedirs(directory)
    for name in names:
        os.link(os.path.join(result["area"], name), os.path.join(directory, name))
    return directory, len(names)


def measure_by_kind(args, result):
    """naro's time per file for each kind alone, and the share of the whole
    run that the kind's files account for."""
    def median_run(directory):
        series = Series("")
        run_timed([args.naro, "-B"], directory)
        for _ in range(args.runs):
            series.add(run_timed([args.naro, "-B"], directory))
        return series.median()

    whole = result["series"]["naro"].median()
    empty = os.path.join(os.path.dirname(result["area"]), "kinds-empty")
    os.makedirs(empty, exist_ok=True)
    fixed = median_run(empty)
    print(f"\nnaro by kind at N={result['count']} ({args.runs} runs each, median; "
          f"a run in an empty directory takes {seconds_text(fixed)}, taken off below):")
    print(f"  {'kind':10} {'files':>6} {'per file':>10} {'share of run':>13}")
    kinds = sorted({entry["kind"] for entry in result["files"]})
    for kind in kinds:
        directory, count = kind_area(result, kind)
        spent = max(0.0, median_run(directory) - fixed)
        print(f"  {kind:10} {count:>6} {seconds_text(spent / count):>10} "
              f"{100 * spent / whole:>12.0f}%")


# --- single-file mode -------------------------------------------------------

def pick_zip(result):
    for entry in result["files"]:
        if entry["kind"] == "zip" and not entry["name"].startswith("-"):
            return os.path.join(result["area"], entry["name"])
    return None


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
    for _ in range(runs):
        for command, one in zip(commands, series):
            one.add(run_timed(command, cwd))
    return [(one.min(), one.median()) for one in series]


def measure_single(args, result):
    archive = pick_zip(result)
    if archive is None or shutil.which("unzip") is None:
        print("\nsingle-file mode: skipped (no ZIP in the area or no unzip)")
        return None
    scratch = os.path.join(args.work, "single")
    os.makedirs(scratch, exist_ok=True)
    commands = [[args.naro, archive], ["unzip", "-o", archive, "FILE_ID.DIZ"]]
    if shutil.which("hyperfine") is not None:
        how = "hyperfine"
        figures = hyperfine_compare(commands, args.single_runs, scratch)
    else:
        how = "a loop"
        figures = loop_compare(commands, args.single_runs, scratch)
    name = os.path.basename(archive)
    print(f"\nsingle-file mode on {name}, {args.single_runs} runs each ({how}):")
    for label, (low, median) in zip([f"naro {name}", f"unzip -o {name} FILE_ID.DIZ"], figures):
        print(f"  {label:34} min {seconds_text(low):>9}   median {seconds_text(median):>9}")
    ratio = figures[0][1] / figures[1][1]
    print(f"  naro/unzip (median) {ratio:.2f}x (target <= 1: {verdict(ratio <= 1)})")
    return ratio


# --- the summary ------------------------------------------------------------

def summary_lines(results):
    lines = []
    base = results[0]
    base_per_file = base["series"]["naro"].median() / base["count"]
    base_rss = base["series"]["naro"].max_rss_mib()
    for result in results:
        count = result["count"]
        naro = result["series"]["naro"]
        peer = result["series"]["peer"]
        floor = result["series"]["floor"]
        parts = [f"N={count}:"]
        if peer.runs:
            ratio = peer.median() / naro.median()
            target = f" (>= {PEER_RATIO_MIN}: {verdict(ratio >= PEER_RATIO_MIN)})" \
                if result is base else ""
            parts.append(f"peer/naro {ratio:.1f}x{target}")
        else:
            parts.append("peer/naro not measured")
        ratio = naro.median() / floor.median()
        parts.append(f"naro/floor {ratio:.2f}x (<= {FLOOR_RATIO_MAX}: "
                     f"{verdict(ratio <= FLOOR_RATIO_MAX)})")
        rss = naro.max_rss_mib()
        growth = ""
        if result is not base:
            factor = rss / base_rss
            growth = (f"; {factor:.2f}x of N={base['count']}, <= {RSS_GROWTH_MAX}: "
                      f"{verdict(factor <= RSS_GROWTH_MAX)}")
        parts.append(f"naro peak RSS {rss:.1f} MiB (< {RSS_MAX_MIB}: "
                     f"{verdict(rss < RSS_MAX_MIB)}{growth})")
        per_file = naro.median() / count
        scaling = ""
        if result is not base:
            factor = per_file / base_per_file
            scaling = (f" ({factor:.2f}x of N={base['count']}, <= {PER_FILE_GROWTH_MAX}: "
                       f"{verdict(factor <= PER_FILE_GROWTH_MAX)})")
        parts.append(f"naro {per_file * 1e6:.1f} us/file{scaling}")
        lines.append("  ".join(parts))
    return lines


def main():
    parser = argparse.ArgumentParser(prog="bench/run", description=__doc__.splitlines()[0])
    given = parser.add_argument_group("given by bench/run")
    given.add_argument("--naro", required=True, help="the naro program")
    given.add_argument("--floor", required=True, help="the read floor program")
    given.add_argument("--peer", required=True, help="the peer script")
    given.add_argument("--spawn", required=True, help="the spawn_timed launcher")
    given.add_argument("--work", required=True, help="where the areas are kept")
    parser.add_argument("--sizes", type=int, nargs="+", default=[2000, 20000],
                        help="area sizes in files (default: 2000 20000)")
    parser.add_argument("--seed", type=int, default=1, help="seed of the areas (default: 1)")
    parser.add_argument("--runs", type=int, default=5,
                        help="timed runs of naro and the floor per size (default: 5)")
    parser.add_argument("--peer-runs", type=int, default=5,
                        help="timed runs of the peer at the smallest size (default: 5)")
    parser.add_argument("--peer-runs-large", type=int, default=1,
                        help="timed runs of the peer at the other sizes (default: 1; 0 skips)")
    parser.add_argument("--single-runs", type=int, default=200,
                        help="runs of each single-file command (default: 200)")
    parser.add_argument("--by-kind", action="store_true",
                        help="also time naro on each kind of file alone (smallest size)")
    args = parser.parse_args()
    if args.runs < 1 or args.single_runs < 1 or min(args.sizes) < 1:
        parser.error("runs, single-file runs and sizes must be at least 1")
    args.work = os.path.abspath(args.work)
    args.naro = os.path.abspath(args.naro)
    args.floor = os.path.abspath(args.floor)
    args.peer = os.path.abspath(args.peer)
    global SPAWN
    SPAWN = os.path.abspath(args.spawn)
    os.makedirs(args.work, exist_ok=True)

    print(f"naro batch benchmark: nproc {len(os.sched_getaffinity(0))}, "
          f"seed {args.seed}, {args.runs} runs of naro and the floor")
    sizes = sorted(args.sizes)
    results = []
    for index, count in enumerate(sizes):
        peer_runs = min(args.runs, args.peer_runs if index == 0 else args.peer_runs_large)
        results.append(measure_area(args, count, peer_runs))
    if args.by_kind:
        measure_by_kind(args, results[0])
    measure_single(args, results[0])
    print()
    for line in summary_lines(results):
        print(line)


if __name__ == "__main__":
    main()
