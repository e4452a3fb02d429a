#!/usr/bin/env python3
"""Starts the real quillory with Qt's platform or display given on its command line.

  platform  No display and no QT_QPA_PLATFORM: only `-platform offscreen` on
            the command line can make Qt pick the offscreen platform. If the
            start-up code dropped the argument, Qt would try X11 and fail.
            Qt's own logging shows which platform plugin was loaded and that
            the main window was shown on it.
  display   No DISPLAY: only `-display :N` names the X server; the window
            opens there and closing it exits 0.

Usage: e2e_platform_argument.py --case platform|display --quillory BIN --form app/mainwindow.ui
Exit status 0 passed, 1 failed, 77 skipped (display: no Xvfb, xdotool or libX11).
"""

import argparse
import os
import re
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (TITLE, Failure, Form, QuilloryWindow, XServer, clean_env, run_driver,  # noqa: E402
                         stop_process, wait_for)

LOADED = re.compile(r'loaded library "[^"]*/platforms/(lib[^"/]+\.so)"')


def platform_argument(quillory):
    env = clean_env(QT_DEBUG_PLUGINS="1", QT_LOGGING_RULES="qt.accessibility.cache.debug=true")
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


def display_argument(quillory, form):
    x = XServer()
    process = None
    try:
        process = subprocess.Popen([quillory, "-display", x.display], env=clean_env(), stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        window = QuilloryWindow(x, Form(form), process)
        print("-- %s shown on %s, named by -display alone" % (TITLE, x.display))
        window.close()
    finally:
        if process is not None:
            stop_process(process)
            process.stderr.close()
        x.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--case", choices=["platform", "display"], default="platform")
    parser.add_argument("--quillory", required=True)
    parser.add_argument("--form")
    args = parser.parse_args()
    if args.case == "display":
        if not args.form:
            parser.error("--case display needs --form")
        return run_driver(lambda: display_argument(args.quillory, args.form), needs_x=True)
    return run_driver(lambda: platform_argument(args.quillory))


if __name__ == "__main__":
    sys.exit(main())
