#!/usr/bin/env bash
# Installs what building and running need, builds Quillory and the engine
# simulator (nothing else), starts the simulator on port 3008 (the default
# "Vantorium" profile) and then Quillory; stops the simulator when Quillory
# exits. Arguments go to quillory (Qt's own options such as -style).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh run
TARGETS="quillory kdk-sim" bash scripts/build.sh
build="${BUILD_DIR:-build}"

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<MSG

Built: $build/app/quillory and $build/tools/kdk-sim/kdk-sim.

There is no display here (neither DISPLAY nor WAYLAND_DISPLAY is set), and
Quillory is a window that you click: without one there is nothing to press,
so it would never connect or send. Either
  - run this command again from a terminal inside your desktop session, or
  - log in from a machine with a desktop by "ssh -X" and run it there, or
  - run "bash scripts/test.sh": it installs a virtual X server and drives the
    real window in its end-to-end tests.
MSG
  exit 1
fi

sim_pid=""
cleanup() { [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null || true; }
trap cleanup EXIT INT TERM

if "$build/tools/kdk-sim/kdk-sim" --port 3008 & then
  sim_pid=$!
fi

"$build/app/quillory" "$@"
