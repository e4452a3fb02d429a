#!/usr/bin/env bash
# Builds everything with a sanitizer into its own folder and runs the whole
# suite under it; any report fails the test that caused it.
#   scripts/sanitize.sh asan   AddressSanitizer + LeakSanitizer + UBSan (build-asan)
#   scripts/sanitize.sh tsan   ThreadSanitizer (build-tsan)
# Further arguments go to ctest (e.g. -R tst_oscsender).
set -euo pipefail
cd "$(dirname "$0")/.."

mode="${1:-asan}"
[ $# -gt 0 ] && shift
supp="$PWD/tests/sanitizers"
case "$mode" in
  asan)
    flags="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
    sanitizer=address
    export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1:abort_on_error=0"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
    export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
    # Where Mesa is installed, Qt's xcb platform loads its GLX driver, which
    # keeps a buffer and is unloaded before LeakSanitizer looks: no
    # suppression can name a module that is gone. The window draws without
    # OpenGL, so the leak checks run without that integration.
    export QT_XCB_GL_INTEGRATION=none
    ;;
  tsan)
    flags="-fsanitize=thread"
    sanitizer=thread
    export TSAN_OPTIONS="halt_on_error=1:ignore_noninstrumented_modules=1:exitcode=66:second_deadlock_stack=1:suppressions=$supp/tsan.supp:print_suppressions=0"
    ;;
  *) echo "usage: $0 asan|tsan [ctest arguments]" >&2; exit 2 ;;
esac

build="build-$mode"
# -O1 keeps the build and the run quick on CI while the reports stay readable.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" \
  -DQUILLORY_BUILD_BENCH=OFF -DQUILLORY_SANITIZER="$sanitizer" >/dev/null
cmake --build "$build" -j"$(nproc)"
# GCC 12's ThreadSanitizer cannot place its shadow memory when the kernel
# randomises addresses with more than 30 bits (the default of newer kernels);
# its tests then run without address randomisation.
run=()
if [ "$mode" = tsan ] && [ "$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 0)" -gt 30 ]; then
  run=(setarch "$(uname -m)" -R)
fi
"${run[@]}" ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 300 "$@"
