#!/usr/bin/env bash
# The batch benchmark: 50 photos of 12 MP (4000 x 3000), JPEG to JPEG, on
# four cores (taskset -c 0-3): vudavarezur --batch with one worker and with
# four, against ImageMagick's mogrify adding a fixed offset to the same
# files; xargs -P 4 with one host per photo shows what the batch itself
# costs. What --report adds is bench/batch/report_overhead.sh's to measure:
# a few per cent, which rounds of single runs cannot tell from the
# machine's changing load. A warm-up run of each case first (page cache,
# binaries); then rounds that run every case once, in an order reversed
# every other round, so that a change of machine load falls on all alike.
# Prints each case's median wall time with its spread and CPU time (the
# case's processes together), the ratios of the medians and the median of
# each round's own ratios, and the load before and after.
#   bench/batch/batch.sh HOST [ROUNDS]   (BATCH_CORES=4-7: other cores than 0-3;
#   BATCH_SIZE=2000x1500 BATCH_PHOTOS=40: other photos, in a folder of their
#   own, where the start-up of each photo's run weighs more)
set -euo pipefail
host=$(realpath "$1")
rounds=${2:-5}
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$root/build/bench-batch
cores=${BATCH_CORES:-0-3}
size=${BATCH_SIZE:-4000x3000}
photos=${BATCH_PHOTOS:-50}
# The other scripts here use the default photos, in photos/.
folder=photos
[[ $size == 4000x3000 ]] || folder=photos-$size
mkdir -p "$work"
cd "$work"

last=$folder/photo$(printf %02d "$photos").jpg
if [[ ! -f $last ]]; then
  rm -rf "$folder" && mkdir "$folder"
  # One photo from the sample with a fine grain like a camera's, copied.
  /usr/bin/convert "$root/examples/chelsea.png" -resize "$size!" -seed 1 -attenuate 0.15 \
    +noise Gaussian -quality 90 "$folder/photo01.jpg"
  for ((i = 2; i <= photos; ++i)); do
    cp "$folder/photo01.jpg" "$folder/photo$(printf %02d $i).jpg"
  done
fi

/usr/bin/python3 - "$host" "$root/examples/auto_color.lua" "$rounds" "$cores" "$photos" \
  "$folder" "$size" <<'PY'
import math, os, shutil, statistics, subprocess, sys, time

host, script, rounds, cores, photos = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], \
    int(sys.argv[5])
folder, size = sys.argv[6], sys.argv[7]
inputs = " ".join(f"{folder}/photo{i:02d}.jpg" for i in range(1, photos + 1))
commands = {
    "batch_j1": f"{host} --batch -j 1 -o out/batch_j1 {script} {inputs}",
    "batch_j4": f"{host} --batch -j 4 -o out/batch_j4 {script} {inputs}",
    "xargs_p4": f"ls {inputs} | xargs -P 4 -I{{}} {host} {script} {{}} out/xargs_p4/{{}}",
    "mogrify": "mogrify -path out/mogrify -quality 90 -channel R -evaluate add 2% "
               f"-channel B -evaluate subtract 2% +channel {inputs}",
}
order = list(commands)


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def run(name):
    """Wall and CPU seconds of one run, with a fresh output folder."""
    shutil.rmtree(f"out/{name}", ignore_errors=True)
    os.makedirs(f"out/{name}/{folder}")
    before = os.times()
    start = time.monotonic()
    done = subprocess.run(["taskset", "-c", cores, "bash", "-c", commands[name]],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.monotonic() - start
    after = os.times()
    if done.returncode != 0:
        sys.exit(f"{name} failed")
    cpu = (after.children_user - before.children_user) + \
        (after.children_system - before.children_system)
    return wall, cpu


print(f"load before: {load()}")
for name in order:
    run(name)
walls = {name: [] for name in order}
cpus = {name: [] for name in order}
for r in range(rounds):
    for name in order if r % 2 == 0 else reversed(order):
        wall, cpu = run(name)
        walls[name].append(wall)
        cpus[name].append(cpu)
    print(f"round {r + 1}: load {load()}", file=sys.stderr)
print(f"load after:  {load()}")
shutil.rmtree("out", ignore_errors=True)

med = {name: statistics.median(walls[name]) for name in order}
print(f"{'case':10s} {'median':>8s} {'min-max':>12s} {'cpu':>8s} {'a photo':>9s}   "
      f"({photos} photos of {size}, JPEG -> JPEG, taskset -c {cores}, {rounds} rounds)")
for name in order:
    w = walls[name]
    print(f"{name:10s} {med[name]:7.2f}s {min(w):5.2f}-{max(w):5.2f}s "
          f"{statistics.median(cpus[name]):7.2f}s {med[name] / photos * 1000:7.1f}ms   "
          f"runs: {' '.join(f'{x:.2f}' for x in w)}")


def ratio(a, b):
    """The ratio of the medians, and the median of the rounds' own ratios."""
    rounds_ratio = statistics.median(x / y for x, y in zip(walls[a], walls[b]))
    return f"{med[a] / med[b]:.2f}x (rounds: {rounds_ratio:.2f}x)"


ideal = photos / math.ceil(photos / 4)
# A lone worker codes each JPEG in bands on the cores it has, so this is
# the workers' scaling only where a photo takes one core.
print(f"batch -j 4 vs -j 1:       {ratio('batch_j1', 'batch_j4')} "
      f"({photos} photos on 4 workers allow {ideal:.2f}x where a photo takes one core)")
# The CPU time of the photos side by side against one at a time: what four
# free cores would allow at most, which the machine's load moves far less.
cpu = {name: statistics.median(cpus[name]) for name in order}
print(f"  CPU time, -j 4 vs -j 1: {(cpu['batch_j4'] / cpu['batch_j1'] - 1) * 100:+.1f} %, "
      f"so four free cores would allow at most {ideal * cpu['batch_j1'] / cpu['batch_j4']:.2f}x")
print(f"batch -j 4 vs mogrify:    {ratio('mogrify', 'batch_j4')} (target >= 1.5x)")
print(f"batch -j 4 vs xargs -P 4: {ratio('xargs_p4', 'batch_j4')}")
PY
