#!/usr/bin/env bash
# Installs what is missing, builds, starts the engine simulator on port 3008
# (the default "Vantorium" profile) and then Quillory; stops the simulator when
# Quillory exits. Arguments go to quillory (Qt's own options such as -style).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
build="${BUILD_DIR:-build}"

sim_pid=""
cleanup() { [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null || true; }
trap cleanup EXIT INT TERM

if [ -x "$build/tools/kdk-sim/kdk-sim" ]; then
  if "$build/tools/kdk-sim/kdk-sim" --port 3008 & then
    sim_pid=$!
  fi
fi

"$build/app/quillory" "$@"
