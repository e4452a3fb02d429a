#!/usr/bin/env python3
"""The real quillory and kdk-sim in environments that used to end them badly.

  no-display     no DISPLAY or WAYLAND_DISPLAY, a display nobody serves or a
                 platform Qt does not have: Qt's own message, then one line
                 of ours naming what to set, status 1, no core dump.
  closed-stdout  quillory | head -n 3 with OSC on: once head has gone, the
                 window and OSC output carry on, and closing exits 0.
  flood          an engine host that sends as fast as the link takes: closing
                 the window ends the process with status 0 at once, and the
                 host sees the link close.
  fifo-script    kdk-sim --script FIFO is refused at once instead of blocking.

Usage: e2e_environment.py --case C --quillory BIN --kdk-sim BIN --form app/mainwindow.ui
Exit status 0 passed, 1 failed, 77 skipped (no Xvfb, xdotool or libX11).
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (Failure, FloodHost, Form, OscReceiver, QuilloryWindow, XServer, clean_env,  # noqa: E402
                         run_driver, stop_process, wait_for)


def step(text):
    print("--", text, flush=True)


def no_display(args):
    # (case, arguments, environment, Qt's own words)
    cases = [
        ("nothing set", [], {}, "could not connect to display"),
        ("display nobody serves", [], {"DISPLAY": ":%d" % unused_display()}, "could not connect to display"),
        ("wayland chosen, none running", [], {"QT_QPA_PLATFORM": "wayland"}, 'platform plugin "wayland"'),
        ("unknown -platform", ["-platform", "nosuchplatform"], {}, 'platform plugin "nosuchplatform"'),
    ]
    for name, arguments, extra, words in cases:
        result = subprocess.run([args.quillory, *arguments], env=clean_env(**extra), stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=30)
        text = result.stderr.decode(errors="replace")
        err = text.strip().splitlines()
        step("%s: status %d, stderr %r" % (name, result.returncode, err))
        if result.returncode != 1:
            raise Failure("%s: status %d, expected 1 (a negative status is a signal)" % (name, result.returncode))
        if words not in text or "no Qt platform plugin could be initialized" not in text:
            raise Failure("%s: Qt's own message is missing" % name)
        last = err[-1] if err else ""
        for word in ("DISPLAY", "WAYLAND_DISPLAY", "-platform"):
            if word not in last:
                raise Failure("%s: the last stderr line does not name %s: %r" % (name, word, last))


def unused_display():
    n = 90
    while os.path.exists("/tmp/.X11-unix/X%d" % n) or os.path.exists("/tmp/.X%d-lock" % n):
        n += 1
    return n


def fifo_script(args, tmp):
    fifo = os.path.join(tmp, "script.fifo")
    os.mkfifo(fifo)
    start = time.monotonic()
    result = subprocess.run([args.kdk_sim, "--port", "0", "--script", fifo], stdin=subprocess.DEVNULL,
                            capture_output=True, timeout=30)
    took = time.monotonic() - start
    err = result.stderr.decode(errors="replace")
    step("kdk-sim: status %d after %.2f s: %s" % (result.returncode, took, err.strip()))
    if result.returncode != 1 or "not a regular file (a FIFO)" not in err:
        raise Failure("kdk-sim did not refuse the FIFO")


def open_window(args, env, stdout):
    """quillory on an X display of its own."""
    x = XServer()
    env["DISPLAY"] = x.display
    process = subprocess.Popen([args.quillory], env=env, stdout=stdout, stderr=subprocess.PIPE,
                               stdin=subprocess.DEVNULL)
    try:
        return QuilloryWindow(x, Form(args.form), process)
    except BaseException:
        stop_process(process)
        x.stop()
        raise


def stop(window):
    stop_process(window.process)
    window.x.stop()


def closed_stdout(args, tmp):
    script = os.path.join(tmp, "rate.kds")
    with open(script, "w") as f:
        f.write("".join("%d state action=2 actionPower=0.%d\n" % (i * 8, i) for i in range(125)) + "1000 loop\n")
    receiver = OscReceiver()
    head = subprocess.Popen(["head", "-n", "3"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    window = open_window(args, clean_env(KDK_SCRIPT=script), head.stdin)
    head.stdin.close()  # only quillory writes to it now
    try:
        window.click("oscConnectButton")
        window.choose_profile("Kavori Engine")
        window.click("kavoriConnectButton")
        lines = head.stdout.read().decode().splitlines()
        head.wait(30)
        step("head read %d lines and left" % len(lines))
        if len(lines) != 3:
            raise Failure("head got %r" % lines)
        receiver.drain()
        # Well after head has gone, the program still sends.
        got = receiver.receive(50, 10)
        window.alive()
        step("%d datagrams after the reader left" % len(got))
        if len(got) < 50:
            raise Failure("OSC output stopped once stdout was closed")
        window.close(5)
    finally:
        stop(window)
        receiver.close()


def flood(args, tmp):
    host = FloodHost()
    with open(os.devnull, "wb") as null:
        window = open_window(args, clean_env(), null)
    try:
        window.click("oscConnectButton")
        window.click("kavoriConnectButton")  # the first profile: 127.0.0.1:3008
        wait_for(lambda: host.sent > 0, 10, "the link")
        time.sleep(3)  # the flood itself, not a synchronisation
        window.alive()
        step("host sent %d lines" % host.sent)
        start = time.monotonic()
        window.close(3)
        wait_for(lambda: host.closed_at is not None, 10, "the host to see the link close")
        step("host saw the close %.3f s after the window was asked to close" % (host.closed_at - start))
    finally:
        stop(window)
        host.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--case", choices=["no-display", "closed-stdout", "flood", "fifo-script"], required=True)
    parser.add_argument("--quillory", required=True)
    parser.add_argument("--kdk-sim", required=True)
    parser.add_argument("--form", required=True)
    args = parser.parse_args()

    def body():
        with tempfile.TemporaryDirectory(prefix="quillory-e2e-") as tmp:
            if args.case == "no-display":
                no_display(args)
            elif args.case == "closed-stdout":
                closed_stdout(args, tmp)
            elif args.case == "flood":
                flood(args, tmp)
            else:
                fifo_script(args, tmp)

    return run_driver(body, needs_x=args.case in ("closed-stdout", "flood"))


if __name__ == "__main__":
    sys.exit(main())
