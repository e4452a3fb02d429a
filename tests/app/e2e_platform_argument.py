#!/usr/bin/env python3
"""Starts the real quillory with Qt's platform given on its command line.

No display and no QT_QPA_PLATFORM: only `-platform offscreen` on the command
line can make Qt pick the offscreen platform. If the start-up code dropped the
argument, Qt would try X11 and abort. Qt's own logging shows which platform
plugin was loaded and that the main window was shown on it.

Usage: e2e_platform_argument.py --quillory BIN
Exit status 0 passed, 1 failed.
"""

import argparse
import os
import re
import signal
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import Failure, stop_process, wait_for  # noqa: E402

TITLE = "Quillory 3.5.1.0"
LOADED = re.compile(r'loaded library "[^"]*/platforms/(lib[^"/]+\.so)"')


def run(quillory):
    env = dict(os.environ, LC_ALL="C", QT_DEBUG_PLUGINS="1", QT_LOGGING_RULES="qt.accessibility.cache.debug=true")
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
        env.pop(name, None)
    process = subprocess.Popen([quillory, "-platform", "offscreen"], env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    err = []

    def read():
        for line in process.stderr:
            err.append(line.decode(errors="replace"))

    reader = threading.Thread(target=read, daemon=True)
    reader.start()

    def shown():
        if process.poll() is not None:
            raise Failure("quillory exited with status %d:\n%s" % (process.returncode, platform_lines(err)))
        return any(TITLE in line and "role=Window" in line for line in list(err))

    try:
        wait_for(shown, 30, "the main window on the offscreen platform")
        plugins = [m.group(1) for m in (LOADED.search(line) for line in list(err)) if m]
        if plugins != ["libqoffscreen.so"]:
            raise Failure("platform plugins loaded: %s, expected only libqoffscreen.so" % plugins)
        print("-- %s shown on the offscreen platform" % TITLE)
    finally:
        stop_process(process)
        reader.join(10)
        process.stderr.close()


def platform_lines(err):
    return "".join(line for line in err if "platform" in line.lower() or "display" in line.lower())


def main():
    # A CTest time-out terminates the driver: still stop quillory.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    parser = argparse.ArgumentParser()
    parser.add_argument("--quillory", required=True)
    args = parser.parse_args()
    try:
        run(args.quillory)
    except Failure as e:
        print("FAIL:", e, file=sys.stderr)
        return 1
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
