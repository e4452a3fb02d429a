#!/usr/bin/env python3
"""The real quillory and kdk-sim in environments that used to end them badly.

  no-display     no DISPLAY or WAYLAND_DISPLAY, or a display nobody serves:
                 one line on stderr, status 1, no core dump.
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
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (SKIP, Failure, Form, OscReceiver, XServer, libx11, missing_tools,  # noqa: E402
                         stop_process, wait_for)

TITLE = "Quillory 3.5.1.0"


def clean_env(**extra):
    env = dict(os.environ, LC_ALL="C")
    for name in ("QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY", "KDK_SCRIPT"):
        env.pop(name, None)
    env.update(extra)
    return env


def step(text):
    print("--", text, flush=True)


def no_display(args):
    cases = [
        ("nothing set", {}),
        ("display nobody serves", {"DISPLAY": ":%d" % unused_display()}),
        ("wayland chosen, none running", {"QT_QPA_PLATFORM": "wayland"}),
    ]
    for name, extra in cases:
        result = subprocess.run([args.quillory], env=clean_env(**extra), stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=30)
        err = result.stderr.decode(errors="replace").strip().splitlines()
        step("%s: status %d, stderr %r" % (name, result.returncode, err))
        if result.returncode != 1:
            raise Failure("%s: status %d, expected 1 (a negative status is a signal)" % (name, result.returncode))
        last = err[-1] if err else ""
        for word in ("DISPLAY", "WAYLAND_DISPLAY", "-platform"):
            if word not in last:
                raise Failure("%s: the last stderr line does not name %s: %r" % (name, word, last))
        if not extra and len(err) != 1:
            raise Failure("%s: expected one line on stderr, got %d" % (name, len(err)))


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


class Window:
    """quillory on its own X display, driven by clicks."""

    def __init__(self, args, env, stdout):
        self.form = Form(args.form)
        self.x = XServer()
        env["DISPLAY"] = self.x.display
        self.process = subprocess.Popen([args.quillory], env=env, stdout=stdout, stderr=subprocess.PIPE,
                                        stdin=subprocess.DEVNULL)
        self.window = wait_for(lambda: self.alive() and self.find(), 30, "the window")

    def alive(self):
        if self.process.poll() is not None:
            raise Failure("quillory exited early with status %d: %s"
                          % (self.process.returncode, self.process.stderr.read().decode(errors="replace")))
        return True

    def find(self):
        for w in self.x.windows_of(self.process.pid):
            if self.x.window_name(w) == TITLE:
                return w
        return None

    def click(self, name):
        self.x.click(self.window, *self.form.center(name))

    def choose_profile(self, item):
        steps = self.form.items("kavoriCombo").index(item)
        self.click("kavoriCombo")
        wait_for(lambda: self.alive() and len(self.x.windows_of(self.process.pid)) > 1, 10, "the profile list")
        self.x.keys(*(["Down"] * steps), "Return")
        wait_for(lambda: self.alive() and self.x.windows_of(self.process.pid) == [self.window], 10,
                 "the profile list to close")

    def close(self, limit):
        """Closes the window; the exit status and how long the process took to end."""
        start = time.monotonic()
        self.x.close_window(self.window)
        try:
            status = self.process.wait(30)
        except subprocess.TimeoutExpired:
            raise Failure("quillory did not exit within 30 s of its window being closed")
        took = time.monotonic() - start
        step("closed: status %d after %.3f s" % (status, took))
        if status != 0:
            raise Failure("exit status %d: %s" % (status, self.process.stderr.read().decode(errors="replace")))
        if took > limit:
            raise Failure("the process took %.2f s to end (limit %.1f s)" % (took, limit))

    def stop(self):
        stop_process(self.process)
        self.x.stop()


def closed_stdout(args, tmp):
    script = os.path.join(tmp, "rate.kds")
    with open(script, "w") as f:
        f.write("".join("%d state action=2 actionPower=0.%d\n" % (i * 8, i) for i in range(125)) + "1000 loop\n")
    receiver = OscReceiver()
    head = subprocess.Popen(["head", "-n", "3"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    window = Window(args, clean_env(KDK_SCRIPT=script), head.stdin)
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
        window.stop()
        receiver.close()


class FloodHost(threading.Thread):
    """Accepts one client on 127.0.0.1:3008 and sends state lines as fast as it reads."""

    def __init__(self):
        super().__init__(daemon=True)
        self.server = socket.socket()
        self.server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.server.bind(("127.0.0.1", 3008))
        self.server.listen(1)
        self.closed_at = None
        self.sent = 0
        self.start()

    def run(self):
        client, _ = self.server.accept()
        client.recv(256)
        client.sendall(b"KDK-ENGINE 1 OK flood\n")
        chunk = b"".join(b"state action=2 blink=%d actionPower=0.%d\n" % (i % 2, i) for i in range(1000))
        try:
            while True:
                client.sendall(chunk)
                self.sent += 1000
        except OSError:
            self.closed_at = time.monotonic()
        client.close()


def flood(args, tmp):
    host = FloodHost()
    with open(os.devnull, "wb") as null:
        window = Window(args, clean_env(), null)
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
        window.stop()
        host.server.close()


def main():
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    parser = argparse.ArgumentParser()
    parser.add_argument("--case", choices=["no-display", "closed-stdout", "flood", "fifo-script"], required=True)
    parser.add_argument("--quillory", required=True)
    parser.add_argument("--kdk-sim", required=True)
    parser.add_argument("--form", required=True)
    args = parser.parse_args()

    if args.case in ("closed-stdout", "flood"):
        missing = missing_tools("Xvfb", "xdotool")
        if missing or libx11() is None:
            print("skipped: needs Xvfb, xdotool and libX11 (missing: %s)" % " ".join(missing or ["libX11"]))
            return SKIP
    with tempfile.TemporaryDirectory(prefix="quillory-e2e-") as tmp:
        try:
            if args.case == "no-display":
                no_display(args)
            elif args.case == "closed-stdout":
                closed_stdout(args, tmp)
            elif args.case == "flood":
                flood(args, tmp)
            else:
                fifo_script(args, tmp)
        except Failure as e:
            print("FAIL:", e, file=sys.stderr)
            return 1
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
