#!/usr/bin/env python3
"""Times whole jobs of the host against vips, ImageMagick and OpenCV.

Each case (a module in cases/ with a list CASES of {"name", "jobs"}) gives
one command per program for the same job. For every set of cores, the
commands of a case run in interleaved rounds under taskset, so that a
change of machine load falls on all of them alike; the table shows each
program's median wall time, its 90th percentile (the run that only one in
ten exceeds: a slow run that comes back is seen there, where a median hides
it), its ratio to the fastest peer, and the size of what it wrote. The
spread is the fastest and slowest run; "× vips in a
round" is the median (and range) of the ratios of runs in the same round,
which a load change between rounds moves less.
"""
import argparse
import importlib.util
import math
import os
import pathlib
import statistics
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent


class Context:
    def __init__(self, args, inputs, scratch):
        self.host = str(args.host)
        self.script = str(args.script)
        self.python = args.python
        self.inputs = inputs
        self.scratch = scratch

    def peer(self, name):
        return str(HERE / "peers" / name)

    def output_path(self, program, extension):
        return str(self.scratch / (program + extension))

    def job(self, program, argv, peer=False):
        output = argv[-1]
        return {"program": program, "argv": argv, "output": output, "peer": peer}


def make_inputs(sample, folder):
    """6000 x 4000 PNG and JPEG photos from the sample, with a fine grain
    like a camera's, made once."""
    folder.mkdir(parents=True, exist_ok=True)
    png = folder / "photo.png"
    jpeg = folder / "photo.jpg"
    if not png.exists():
        subprocess.run(["convert", str(sample), "-resize", "6000x4000!", "-seed", "1",
                        "-attenuate", "0.15", "+noise", "Gaussian", "-depth", "8",
                        "-define", "png:color-type=2", str(png)], check=True)
    if not jpeg.exists():
        subprocess.run(["convert", str(png), "-quality", "92", str(jpeg)], check=True)
    return {"photo.png": str(png), "photo.jpg": str(jpeg)}


def load_cases():
    cases = []
    for path in sorted((HERE / "cases").glob("*.py")):
        found = importlib.util.spec_from_file_location("e2e_case_" + path.stem, path)
        module = importlib.util.module_from_spec(found)
        found.loader.exec_module(module)
        cases.extend(module.CASES)
    return cases


def run_once(job, cpus):
    start = time.perf_counter()
    result = subprocess.run(["taskset", "-c", cpus] + job["argv"], stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if result.returncode != 0:
        sys.exit("bench-e2e: %s failed (%d): %s\n%s" % (
            job["program"], result.returncode, " ".join(job["argv"]),
            result.stderr.decode(errors="replace")))
    return elapsed


def time_case(jobs, cpus, runs):
    times = {job["program"]: [] for job in jobs}
    for job in jobs:  # warm-up: caches, and each command works
        run_once(job, cpus)
    for round_index in range(runs):
        shift = round_index % len(jobs)
        for job in jobs[shift:] + jobs[:shift]:
            times[job["program"]].append(run_once(job, cpus))
    return times


def percentile(values, fraction):
    """The nearest-rank percentile: the smallest value that at least this
    fraction of the values do not exceed."""
    ordered = sorted(values)
    return ordered[max(0, math.ceil(fraction * len(ordered)) - 1)]


def cpu_count(cpus):
    count = 0
    for part in cpus.split(","):
        first, _, last = part.partition("-")
        count += int(last or first) - int(first) + 1
    return count


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", type=pathlib.Path, required=True)
    parser.add_argument("--script", type=pathlib.Path,
                        default=HERE.parent.parent / "examples" / "auto_color.lua")
    parser.add_argument("--sample", type=pathlib.Path,
                        default=HERE.parent.parent / "examples" / "chelsea.png")
    parser.add_argument("--work", type=pathlib.Path, default=pathlib.Path("build/bench-e2e"))
    parser.add_argument("--runs", type=int, default=int(os.environ.get("E2E_RUNS", "10")))
    parser.add_argument("--cpus", nargs="+", default=os.environ.get("E2E_CPUS", "0 0-3").split(),
                        help="taskset CPU lists, one timing per list (default: 0 and 0-3)")
    parser.add_argument("--python", default="/usr/bin/python3",
                        help="the Python that has cv2, for the OpenCV peer")
    parser.add_argument("--case", action="append", help="only cases whose name holds this")
    args = parser.parse_args()

    inputs = make_inputs(args.sample, args.work / "inputs")
    scratch = args.work / "out"
    scratch.mkdir(parents=True, exist_ok=True)
    context = Context(args, inputs, scratch)
    cases = [c for c in load_cases()
             if not args.case or any(part in c["name"] for part in args.case)]

    print("load average before: %.2f %.2f %.2f" % os.getloadavg())
    print("%d runs each, medians; ratios to the fastest peer (below 1 is faster)\n" % args.runs)
    print("| job | cores | program | ms | 90th pct ms | spread ms | × fastest peer | × vips |"
          " × vips in a round | output MB | × ImageMagick size |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for cpus in args.cpus:
        for case in cases:
            jobs = case["jobs"](context)
            times = time_case(jobs, cpus, args.runs)
            medians = {program: statistics.median(values) for program, values in times.items()}
            fastest = min(medians[j["program"]] for j in jobs if j["peer"])
            vips = medians.get("vips")
            sizes = {j["program"]: os.path.getsize(j["output"]) for j in jobs}
            reference = sizes.get("ImageMagick")
            for job in jobs:
                program = job["program"]
                size = sizes[program]
                in_round = ""
                if vips:
                    ratios = [t / v for t, v in zip(times[program], times["vips"])]
                    in_round = "%.2f (%.2f to %.2f)" % (statistics.median(ratios), min(ratios),
                                                       max(ratios))
                print("| %s | %d | %s | %.0f | %.0f | %.0f to %.0f | %.2f | %s | %s | %.2f | %s |" % (
                    case["name"], cpu_count(cpus), program, medians[program] * 1000,
                    percentile(times[program], 0.9) * 1000,
                    min(times[program]) * 1000, max(times[program]) * 1000,
                    medians[program] / fastest,
                    "%.2f" % (medians[program] / vips) if vips else "", in_round, size / 1e6,
                    "%.2f" % (size / reference) if reference else ""))
            sys.stdout.flush()
    print("\nload average after: %.2f %.2f %.2f" % os.getloadavg())


if __name__ == "__main__":
    main()
