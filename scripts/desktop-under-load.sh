#!/usr/bin/env bash
# Runs the desktop tests (`ctest -L desktop`: Pidgin, the program on a whole desktop, the demo)
# RUNS times in a row while LOOPS busy loops keep every core busy, and stops at the first failure.
# Prints one line per run (result, seconds, load average) and the log of a failed run.
# Usage: desktop-under-load.sh [runs] [loops] [build-folder]   (defaults: 10, one loop per core,
# ./build, which must be built)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-10}
loops=${2:-$(nproc)}
build=${3:-$root/build}
logs=$(mktemp -d)

busy=()
for _ in $(seq "$loops"); do
  (while :; do :; done) &
  busy+=($!)
done
trap 'kill "${busy[@]}" 2>/dev/null; rm -rf "$logs"' EXIT

echo "$(git -C "$root" rev-parse --short HEAD): $runs runs of the desktop tests beside $loops busy loops"
for run in $(seq "$runs"); do
  start=$(date +%s)
  ctest --test-dir "$build" -L desktop -j1 --output-on-failure >"$logs/run" 2>&1
  result=$?
  echo "run $run: $([ $result -eq 0 ] && echo passed || echo FAILED) in $(($(date +%s) - start)) s," \
    "load $(cut -d' ' -f1-3 /proc/loadavg), $(grep -E 'tests passed' "$logs/run")"
  if [ $result -ne 0 ]; then
    cat "$logs/run"
    exit 1
  fi
done
