#!/usr/bin/env bash
# Builds what the performance suite needs and runs it: the program's own
# figures (quillory_bench), then the module benchmarks that exist in this
# tree. Prints the machine, every figure and its goal.
#
#   bash bench/run.sh            full suite (several minutes)
#   bash bench/run.sh --short    a few seconds each; proves it runs, figures mean nothing
#
# Other arguments go to quillory_bench (e.g. --only latency,idle).
# Measurements run in a private network namespace when one can be made, so
# that no other process on 127.0.0.1:7400 takes or adds datagrams.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build}"
short=""
for a in "$@"; do [ "$a" = "--short" ] && short="--short"; done

bash scripts/deps.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Module benchmarks kept by their own modules; run when this tree has them.
extra=()
known=$(cmake --build "$build" --target help 2>/dev/null || true)
for t in kdk_idle bench_osc_compose kdk_remote_idle bench_relay; do
  grep -qE "(^|[ .])$t( |$)" <<<"$known" && extra+=("$t")
done
cmake --build "$build" -j2 --target quillory_bench "${extra[@]}" >/dev/null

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

for t in "${extra[@]}"; do
  exe=$(find "$build/bench" -maxdepth 1 -type f -name "$t" | head -n1)
  [ -n "$exe" ] || continue
  echo
  echo "== $t $short"
  isolated "$exe" $short || status=$?
done
echo
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
exit $status
