#!/usr/bin/env bash
# The hour-long soak: builds quillory_soak and kdk-sim and runs them for
# SECONDS (default 3600), reporting every minute.
# Runs in a network namespace of its own when it can (root, unshare), so its
# receiver on 7400 neither meets nor blocks other programs on this machine.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-3600}"
build="${BUILD_DIR:-build}"
cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j2 --target quillory_soak kdk-sim >/dev/null
cmd=("$build/bench/quillory_soak" --sim "$build/tools/kdk-sim/kdk-sim" --seconds "$seconds" --report-every 60)
export QT_QPA_PLATFORM=offscreen
if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
  exec unshare -n sh -c 'ip link set lo up && exec "$@"' soak "${cmd[@]}"
fi
exec "${cmd[@]}"
