#!/usr/bin/env bash
# Configures and builds into ./build (or $BUILD_DIR).
#   scripts/build.sh [cmake options...]       everything
#   TARGETS="quillory kdk-sim" scripts/build.sh   only those targets
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" "$@" >/dev/null
targets=()
for t in ${TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$build" -j"$(nproc)" "${targets[@]}"
