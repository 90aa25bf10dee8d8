#!/usr/bin/env python3
"""Times two naro programs on one area in turns (A B A B ...) and reports the
median wall time and CPU time (user + system, helpers included) of each and
their ratios: a difference of a few per cent stays visible on a shared
machine, where one run of each would not show it. On a busy machine the CPU
time is the steadier figure.

    bench/compare.py AREA PROGRAM_A PROGRAM_B [ARGS...] [--runs N]

Each program runs `PROGRAM ARGS` (default: -B) in AREA, output to /dev/null.
"""
import argparse
import resource
import statistics
import subprocess
import time


def cpu_of_children():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def once(program, area, args):
    cpu = cpu_of_children()
    start = time.perf_counter()
    subprocess.run([program] + args, cwd=area, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=False)
    return time.perf_counter() - start, cpu_of_children() - cpu


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("area")
    parser.add_argument("a")
    parser.add_argument("b")
    parser.add_argument("--runs", type=int, default=40)
    parser.add_argument("args", nargs="*", default=["-B"])
    options = parser.parse_args()
    wall = {options.a: [], options.b: []}
    cpu = {options.a: [], options.b: []}
    for program in (options.a, options.b):  # warm the caches
        once(program, options.area, options.args)
    for _ in range(options.runs):
        for program in (options.a, options.b):
            took, used = once(program, options.area, options.args)
            wall[program].append(took)
            cpu[program].append(used)
    for name, program in (("A", options.a), ("B", options.b)):
        print(f"{name} {program}: wall median {statistics.median(wall[program]) * 1000:.2f} ms, "
              f"CPU median {statistics.median(cpu[program]) * 1000:.2f} ms")
    print(f"A/B wall median {statistics.median(wall[options.a]) / statistics.median(wall[options.b]):.4f}x, "
          f"CPU median {statistics.median(cpu[options.a]) / statistics.median(cpu[options.b]):.4f}x, "
          f"over {options.runs} runs each")

if __name__ == "__main__":
    main()
