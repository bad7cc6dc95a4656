#!/usr/bin/env bash
# The batch benchmark: 50 photos of 12 MP (4000 x 3000), JPEG to JPEG, on
# four cores (taskset -c 0-3): vudavarezur --batch with one worker and with
# four, against ImageMagick's mogrify adding a fixed offset to the same
# files; xargs -P 4 with one host per photo shows what the batch itself
# costs. What --report adds is bench/batch/report_overhead.sh's to measure:
# a few per cent, which three rounds of single runs cannot tell from the
# machine's changing load.
# Runs in interleaved rounds, so that a change of machine load falls
# on all three alike; prints each one's median wall time and the ratios.
#   bench/batch/batch.sh HOST [ROUNDS]
set -euo pipefail
host=$(realpath "$1")
rounds=${2:-3}
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$root/build/bench-batch
cores=0-3
photos=50
mkdir -p "$work"
cd "$work"

if [[ ! -f photos/photo50.jpg ]]; then
  rm -rf photos && mkdir photos
  # One photo from the sample with a fine grain like a camera's, copied.
  /usr/bin/convert "$root/examples/chelsea.png" -resize '4000x3000!' -seed 1 -attenuate 0.15 \
    +noise Gaussian -quality 90 photos/photo01.jpg
  for ((i = 2; i <= photos; ++i)); do
    cp photos/photo01.jpg "photos/photo$(printf %02d $i).jpg"
  done
fi

declare -A command=(
  [batch_j1]="$host --batch -j 1 -o out/batch_j1 $root/examples/auto_color.lua photos"
  [batch_j4]="$host --batch -j 4 -o out/batch_j4 $root/examples/auto_color.lua photos"
  [xargs_p4]="ls photos/*.jpg | xargs -P 4 -I{} $host $root/examples/auto_color.lua {} out/xargs_p4/{}"
  [mogrify]="mogrify -path out/mogrify -quality 90 -channel R -evaluate add 2% -channel B -evaluate subtract 2% +channel photos/*.jpg"
)
order=(batch_j1 batch_j4 xargs_p4 mogrify)
declare -A times

# Seconds of one run, with a fresh output folder.
run_once() {
  rm -rf "out/$1" && mkdir -p "out/$1/photos"
  local start end
  start=$(date +%s.%N)
  taskset -c $cores bash -c "${command[$1]}" >/dev/null 2>&1 || {
    echo "$1 failed" >&2
    exit 1
  }
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.2f", e - s }'
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((round = 1; round <= rounds; ++round)); do
  for name in "${order[@]}"; do
    times[$name]+="$(run_once "$name") "
  done
done
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"

median() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
declare -A med
printf '%-10s %10s   (%d photos of 4000x3000, JPEG -> JPEG, taskset -c %s, %d rounds)\n' \
  case median "$photos" "$cores" "$rounds"
for name in "${order[@]}"; do
  med[$name]=$(median "${times[$name]}")
  printf '%-10s %9.2fs   runs: %s\n' "$name" "${med[$name]}" "${times[$name]}"
done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "batch -j 4 vs -j 1:    $(ratio "${med[batch_j1]}" "${med[batch_j4]}")x (target >= 3.5x)"
echo "batch -j 4 vs mogrify: $(ratio "${med[mogrify]}" "${med[batch_j4]}")x (target >= 1.5x)"
echo "batch -j 4 vs xargs -P 4: $(ratio "${med[xargs_p4]}" "${med[batch_j4]}")x"
rm -rf out
