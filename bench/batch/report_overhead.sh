#!/usr/bin/env bash
# What --report adds to a batch: the same batch (the photos of bench/batch/
# batch.sh, -j JOBS on CORES, by default -j 1 on core 0) run with and
# without --report in alternating
# pairs; prints the median of the pairs' ratios of wall time and of CPU
# time (the batch and its workers), which a changing machine load disturbs
# far less than single medians.
#   bench/batch/report_overhead.sh HOST [PAIRS] [PHOTOS] [CORES] [JOBS]
set -euo pipefail
host=$(realpath "$1")
pairs=${2:-10}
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

/usr/bin/python3 - "$host" "$root/examples/auto_color.lua" "$pairs" "$cores" "$jobs" <<'PY'
import os, shutil, statistics, subprocess, sys, time
host, script, pairs, cores, jobs = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], \
    sys.argv[5]

def run(report):
    shutil.rmtree("overhead/out", ignore_errors=True)
    args = ["taskset", "-c", cores, host, "--batch", "-j", jobs, "-o", "overhead/out"]
    if report:
        args += ["--report", "overhead/out/report.html"]
    before = os.times()
    start = time.monotonic()
    subprocess.run(args + [script, "overhead/in"], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    wall = time.monotonic() - start
    after = os.times()
    cpu = (after.children_user - before.children_user) + \
        (after.children_system - before.children_system)
    return wall, cpu

walls, cpus = [], []
for i in range(pairs):
    order = (False, True) if i % 2 == 0 else (True, False)
    result = {report: run(report) for report in order}
    walls.append(result[True][0] / result[False][0])
    cpus.append(result[True][1] / result[False][1])
print("--report, -j %s, %d pairs: wall %+.1f %%, CPU %+.1f %% (medians of the pairs' ratios; "
      "target <= +5 %%)" % (jobs, pairs, (statistics.median(walls) - 1) * 100,
                            (statistics.median(cpus) - 1) * 100))
print("wall ratios: " + " ".join("%.3f" % r for r in walls))
PY
