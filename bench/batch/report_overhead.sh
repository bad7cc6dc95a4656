#!/usr/bin/env bash
# What --report adds to a batch: the same batch (PHOTOS of the 12 MP
# photos bench/batch/batch.sh makes, -j JOBS pinned to CORES with taskset)
# run with and without --report, in pairs of alternating order after one
# warm-up run of each. Every run starts with no output folder and nothing
# left to write back (sync), so that none pays for the one before. Prints
# the load (uptime) before and after, each side's median wall and CPU time
# (the batch and its workers) with their quartiles, and the median of the
# pairs' ratios with quartiles and extremes: a changing load moves both
# runs of a pair alike and leaves the ratio. Each run's times are kept in
# build/bench-batch/overhead/runs.tsv.
#   bench/batch/report_overhead.sh HOST [PAIRS] [PHOTOS] [CORES] [JOBS]
set -euo pipefail
host=$(realpath "$1")
pairs=${2:-15}
photos=${3:-10}
cores=${4:-0}
jobs=${5:-1}
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$root/build/bench-batch
[[ -f $work/photos/photo01.jpg ]] || {
  echo "run bench/batch/batch.sh first: it makes the photos" >&2
  exit 1
}
cd "$work"
rm -rf overhead && mkdir -p overhead/in
for ((i = 1; i <= photos; ++i)); do
  ln -sf "$work/photos/photo$(printf %02d $i).jpg" overhead/in/
done

/usr/bin/python3 - "$host" "$root/examples/auto_color.lua" "$pairs" "$photos" "$cores" "$jobs" <<'PY'
import os, shutil, statistics, subprocess, sys, time
host, script = sys.argv[1], sys.argv[2]
pairs, photos, cores, jobs = int(sys.argv[3]), int(sys.argv[4]), sys.argv[5], sys.argv[6]

def load():
    return subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip()

def run(report):
    """Wall and CPU seconds of one batch, from a clean start."""
    shutil.rmtree("overhead/out", ignore_errors=True)
    os.sync()
    args = ["taskset", "-c", cores, host, "--batch", "-j", jobs, "-o", "overhead/out"]
    if report:
        args += ["--report", "overhead/out/report.html"]
    start = time.monotonic()
    batch = subprocess.Popen(args + [script, "overhead/in"], stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(batch.pid, 0)
    wall = time.monotonic() - start
    if status != 0:
        sys.exit("the batch failed: " + " ".join(args))
    return wall, usage.ru_utime + usage.ru_stime

def quartiles(values):
    q = statistics.quantiles(values, n=4, method="inclusive")
    return q[0], q[1], q[2]

print("load before: " + load())
run(False)
run(True)
times = {False: [], True: []}
ratios = {"wall": [], "cpu": []}
for i in range(pairs):
    order = (False, True) if i % 2 == 0 else (True, False)
    result = {report: run(report) for report in order}
    for report in order:
        times[report].append(result[report])
    ratios["wall"].append(result[True][0] / result[False][0])
    ratios["cpu"].append(result[True][1] / result[False][1])
print("load after:  " + load())

print("%d photos of 12 MP, -j %s, taskset -c %s, %d pairs after a warm-up pair" %
      (photos, jobs, cores, pairs))
for report, name in ((False, "without --report"), (True, "with --report")):
    for k, what in ((0, "wall"), (1, "CPU")):
        low, mid, high = quartiles([t[k] for t in times[report]])
        print("  %-17s %-4s median %6.3f s  (quartiles %.3f .. %.3f)" %
              (name, what, mid, low, high))
for what in ("wall", "cpu"):
    low, mid, high = quartiles(ratios[what])
    print("--report adds %+5.1f %% %-4s (pairs' ratios: quartiles %+.1f .. %+.1f %%, "
          "extremes %+.1f .. %+.1f %%; target <= +5 %%)" %
          ((mid - 1) * 100, "wall" if what == "wall" else "CPU", (low - 1) * 100,
           (high - 1) * 100, (min(ratios[what]) - 1) * 100, (max(ratios[what]) - 1) * 100))
print("pairs' wall ratios: " + " ".join("%.3f" % r for r in ratios["wall"]))
with open("overhead/runs.tsv", "w") as runs:
    runs.write("pair\treport\twall\tcpu\n")
    for report in (False, True):
        for i, (wall, cpu) in enumerate(times[report]):
            runs.write("%d\t%d\t%.4f\t%.4f\n" % (i, report, wall, cpu))
extra = [(w[0] - p[0]) / photos * 1000 for w, p in zip(times[True], times[False])]
print("wall difference per photo: %+.1f ms (median of the pairs)" % statistics.median(extra))
PY
