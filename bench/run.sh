#!/usr/bin/env bash
# Builds what the performance suite needs and runs it: the program's own
# figures (quillory_bench), then the modules' own benchmarks. Prints the
# machine, every figure and its goal.
#
#   bash bench/run.sh            full suite (several minutes)
#   bash bench/run.sh --short    a few seconds each; proves it runs, figures mean nothing
#
# Other arguments go to quillory_bench (e.g. --only latency,idle); "live" in
# --only, or no --only at all, also runs the real program under Xvfb at
# 125 Hz (bench/live.py) for its jitter beside the machine's wake-up floor.
# Measurements run in a private network namespace when one can be made, so
# that no other process on 127.0.0.1:7400 takes or adds datagrams.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build}"
short=""
live=yes
prev=""
for a in "$@"; do
  [ "$a" = "--short" ] && short="--short"
  if [ "$prev" = "--only" ]; then
    case ",$a," in *,live,*) ;; *) live="" ;; esac
  fi
  prev=$a
done

bash scripts/deps.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# The modules' own benchmarks, after the program's.
extra=(kdk_idle bench_osc_compose kdk_remote_idle bench_relay)
cmake --build "$build" -j2 --target quillory_bench "${extra[@]}" >/dev/null
[ -n "$live" ] && cmake --build "$build" -j2 --target quillory kdk-sim >/dev/null

isolated() {
  if unshare -n true 2>/dev/null; then
    unshare -n sh -c 'ip link set lo up && exec "$@"' sh "$@"
  else
    "$@"
  fi
}

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), kernel $(uname -r)"
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "network namespace: $(unshare -n true 2>/dev/null && echo private || echo shared)"

status=0
isolated "$build/bench/quillory_bench" "$@" || status=$?

if [ -n "$live" ]; then
  isolated python3 bench/live.py --quillory "$build/app/quillory" --kdk-sim "$build/tools/kdk-sim/kdk-sim" \
    --form app/mainwindow.ui $short || { rc=$?; [ $rc -eq 77 ] || status=$rc; }
fi

for t in "${extra[@]}"; do
  echo
  echo "== $t $short"
  isolated "$build/bench/$t" $short || status=$?
done
echo
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
exit $status
