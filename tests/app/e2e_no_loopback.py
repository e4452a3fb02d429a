#!/usr/bin/env python3
"""Starts the real quillory where its OSC endpoint cannot be opened.

In a fresh network namespace (unshare -n) the loopback is down, so connecting
the UDP endpoint to 127.0.0.1:7400 fails. quillory must then open no main
window, say why on stderr, and exit with a non-zero status of its own rather
than by a signal: without a display, on the offscreen platform, and with a
display, where it also shows the reason in a box until the user closes it.

Usage: e2e_no_loopback.py --quillory BIN
Exit status 0 passed, 1 failed, 77 skipped (no unshare permission, Xvfb,
xdotool or libX11).
"""

import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (TITLE, Failure, Skip, XServer, clean_env, libx11, missing_tools,  # noqa: E402
                         run_driver, stop_process, wait_for)

ENDPOINT = "127.0.0.1:7400"


def check_refusal(case, status, stderr):
    if status < 0:
        raise Failure("%s: quillory was killed by signal %d\n%s" % (case, -status, stderr))
    if status == 0:
        raise Failure("%s: quillory exited with status 0 although it cannot send OSC" % case)
    lines = [l for l in stderr.splitlines() if ENDPOINT in l]
    if not lines:
        raise Failure("%s: stderr does not name %s:\n%s" % (case, ENDPOINT, stderr))
    reason = lines[0].split(ENDPOINT, 1)[1].strip(" :")
    if "unreachable" not in reason.lower():
        raise Failure("%s: stderr does not give the system's reason: %r" % (case, lines[0]))
    print("-- %s: status %d, %r" % (case, status, lines[0]))


def without_display(quillory, case, env):
    try:
        result = subprocess.run(["unshare", "-n", quillory], env=env, capture_output=True, text=True,
                                stdin=subprocess.DEVNULL, timeout=30)
    except subprocess.TimeoutExpired:
        raise Failure("%s: quillory still running after 30 s" % case)
    check_refusal(case, result.returncode, result.stderr)


def with_display(quillory):
    x = XServer()
    process = None
    try:
        # The X server is reached through its socket file, which the new
        # network namespace still sees.
        process = subprocess.Popen(["unshare", "-n", quillory], env=clean_env(DISPLAY=x.display),
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                   text=True)

        def box():
            if process.poll() is not None:
                raise Failure("with a display: quillory exited (status %d) without showing the reason: %r"
                              % (process.returncode, process.stderr.read()))
            windows = x.windows_of(process.pid)
            return windows[0] if windows else None

        window = wait_for(box, 30, "the message box")
        name = x.window_name(window)
        if name == TITLE:
            raise Failure("with a display: the main window opened")
        print("-- with a display: a box titled %r is shown" % name)
        x.close_window(window)
        try:
            _, stderr = process.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            raise Failure("with a display: quillory did not exit after its box was closed")
        check_refusal("with a display", process.returncode, stderr)
    finally:
        if process is not None:
            stop_process(process)
        x.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quillory", required=True)
    args = parser.parse_args()

    def body():
        if missing_tools("unshare") or subprocess.run(["unshare", "-n", "true"], capture_output=True).returncode:
            raise Skip("cannot make a network namespace here (unshare -n needs root or user namespaces)")
        without_display(args.quillory, "no display", clean_env())
        without_display(args.quillory, "offscreen platform", clean_env(QT_QPA_PLATFORM="offscreen"))
        without_display(args.quillory, "display named but platform offscreen",
                        clean_env(QT_QPA_PLATFORM="offscreen", DISPLAY=":99"))
        if missing_tools("Xvfb", "xdotool") or libx11() is None:
            print("-- with a display: skipped, needs Xvfb, xdotool and libX11")
        else:
            with_display(args.quillory)

    return run_driver(body)


if __name__ == "__main__":
    sys.exit(main())
