#!/usr/bin/env python3
"""Runs a command on its own Xvfb whose screen has the given dpi.

The command gets DISPLAY, QT_QPA_PLATFORM (xcb, or --platform) and
QUILLORY_TEST_DPI, and its exit status is passed on. A screen of that dpi is what a high-DPI laptop
shows Qt, so a window tested here is scaled and laid out as it would be there.

Usage: under_xvfb.py --dpi N [--platform NAME] -- COMMAND [ARGS...]
Exit status: the command's, or 77 (skipped) when Xvfb is missing.
"""

import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import SKIP, XServer, missing_tools  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dpi", type=int, required=True)
    parser.add_argument("--platform", default="xcb", help="Qt's platform plug-in (windows under wine)")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command")
    missing = missing_tools("Xvfb")
    if missing:
        print("skipped: %s not installed" % ", ".join(missing))
        return SKIP
    # Large enough for the window at twice its size.
    server = XServer(dpi=args.dpi, screen="1920x1080x24")
    try:
        env = dict(os.environ, DISPLAY=server.display, QT_QPA_PLATFORM=args.platform,
                   QUILLORY_TEST_DPI=str(args.dpi))
        env.pop("WAYLAND_DISPLAY", None)
        return subprocess.run(command, env=env, timeout=300).returncode
    finally:
        server.stop()


if __name__ == "__main__":
    sys.exit(main())
