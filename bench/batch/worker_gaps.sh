#!/usr/bin/env bash
# What the batch itself costs between photos, against xargs -P 4 starting
# one host per photo: the photos of bench/batch/batch.sh, -j 4 on
# taskset -c 0-3, traced with perf's scheduler events (a worker's fork,
# exec and exit), in alternating rounds. Per case the medians of: a
# worker's life (exec to exit), the time from a worker's exit to the
# fork of the next one (the runner noticing and starting it), and from that
# fork to its exec (the start itself). The batch's workers run photo after
# photo: it starts only as many as run at a time, and one for each worker
# it replaces; the time between their photos is inside them. These are times of the runner alone,
# which the other load of a shared machine disturbs far less than a whole
# batch's wall time. Needs perf (linux-perf) and the right to trace
# (root, or kernel.perf_event_paranoid <= -1).
#   bench/batch/worker_gaps.sh HOST [ROUNDS]
set -euo pipefail
host=$(realpath "$1")
rounds=${2:-5}
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$root/build/bench-batch
[[ -f $work/photos/photo01.jpg ]] || {
  echo "run bench/batch/batch.sh first: it makes the photos" >&2
  exit 1
}
command -v perf >/dev/null || {
  echo "worker_gaps.sh needs perf (Debian package linux-perf)" >&2
  exit 1
}
cd "$work"

/usr/bin/python3 - "$host" "$root/examples/auto_color.lua" "$rounds" <<'PY'
import math, os, re, shutil, statistics, subprocess, sys

host, script, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
commands = {
    "batch_j4": f"{host} --batch -j 4 -o gaps/out {script} photos",
    "xargs_p4": f"ls photos/*.jpg | xargs -P 4 -I{{}} {host} {script} {{}} gaps/out/{{}}",
}
events = "sched:sched_process_fork,sched:sched_process_exec,sched:sched_process_exit"
line = re.compile(r"\s*\S+\s+(\d+)\s+\[\d+\]\s+([\d.]+):\s+(\S+):\s+(.*)")


def trace(name):
    """Lives, exit-to-fork and fork-to-exec times (ms) of one run's workers."""
    shutil.rmtree("gaps", ignore_errors=True)
    os.makedirs("gaps/out/photos")
    subprocess.run(["perf", "record", "-q", "-o", "gaps/perf.data", "-e", events, "--",
                    "taskset", "-c", "0-3", "bash", "-c", commands[name]],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    text = subprocess.run(["perf", "script", "-i", "gaps/perf.data"], check=True,
                          capture_output=True, text=True).stdout
    fork, exe, end = {}, {}, {}
    for m in map(line.match, text.splitlines()):
        if not m:
            continue
        pid, t, event, rest = int(m[1]), float(m[2]) * 1000, m[3], m[4]
        if event == "sched:sched_process_fork":
            fork[int(re.search(r"child_pid=(\d+)", rest)[1])] = t
        elif event == "sched:sched_process_exec" and rest.startswith(f"filename={host} ") \
                and pid in fork:
            exe[pid] = t
        elif event == "sched:sched_process_exit" and pid in exe:
            end[pid] = t
    workers = [p for p in exe if p in end]
    # xargs starts one host per photo; the batch's workers run photo after
    # photo, so it starts as many as run at a time (and one more for each
    # that is replaced).
    if len(workers) != 50 if name == "xargs_p4" else not 4 <= len(workers) <= 50:
        sys.exit(f"{name}: {len(workers)} workers traced")
    forks = sorted(fork[p] for p in workers)
    gaps = [min(f for f in forks if f >= end[p]) - end[p]
            for p in workers if any(f >= end[p] for f in forks)]
    return ([end[p] - exe[p] for p in workers], gaps, [exe[p] - fork[p] for p in workers],
            [len(workers)])


def median(values):
    return statistics.median(values) if values else math.nan


results = {name: ([], [], [], []) for name in commands}
for r in range(rounds):
    for name in commands if r % 2 == 0 else reversed(list(commands)):
        for kept, new in zip(results[name], trace(name)):
            kept.append(median(new))
shutil.rmtree("gaps", ignore_errors=True)
with open("/proc/loadavg") as f:
    load = " ".join(f.read().split()[:3])
print(f"medians over {rounds} rounds of the runs' medians (load after: {load}):")
print(f"{'case':10s} {'workers':>8s} {'worker life':>12s} {'exit->fork':>11s} {'fork->exec':>11s}")
for name, (lives, gaps, starts, counts) in results.items():
    gap = median(gaps)  # none where no worker ended before the batch's last
    gap_text = "-" if math.isnan(gap) else f"{gap:.2f}ms"
    print(f"{name:10s} {median(counts):8.0f} {median(lives):10.1f}ms {gap_text:>11s} "
          f"{median(starts):9.2f}ms")
PY
