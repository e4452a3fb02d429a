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
  stalled-stdout stdout a pipe nobody reads, with OSC on: OSC keeps flowing
                 once the pipe is full, the window answers, closing exits 0
                 within a second, and stderr counts the dropped lines.
  closed-streams started with >&- 2>&-: descriptors 1 and 2 are the null
                 device, and the window and a failed connection's box show.
  start-up       the process is named quillory, and it also starts through
                 the dynamic loader run by hand.

Usage: e2e_environment.py --case C --quillory BIN --kdk-sim BIN --form app/mainwindow.ui
Exit status 0 passed, 1 failed, 77 skipped (no Xvfb, xdotool or libX11).
"""

import argparse
import fcntl
import os
import re
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (Failure, FloodHost, Form, OscReceiver, QuilloryWindow, Skip, XServer,  # noqa: E402
                         clean_env, run_driver, stop_process, wait_for)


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


def open_window(args, env, stdout, stderr=subprocess.PIPE, command=None):
    """quillory (or command, which starts it) on an X display of its own."""
    x = XServer()
    env["DISPLAY"] = x.display
    process = subprocess.Popen(command or [args.quillory], env=env, stdout=stdout, stderr=stderr,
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


def rate_script(tmp):
    """An engine script of 125 states a second, looping."""
    script = os.path.join(tmp, "rate.kds")
    with open(script, "w") as f:
        f.write("".join("%d state action=2 actionPower=0.%d\n" % (i * 8, i) for i in range(125)) + "1000 loop\n")
    return script


def start_stream(window):
    """OSC on, then the local engine playing its script."""
    window.click("oscConnectButton")
    window.choose_profile("Kavori Engine")
    window.click("kavoriConnectButton")


def check_still_sending(window, receiver, count, when):
    """At least count datagrams arrive from now on, and the program lives."""
    receiver.drain()
    got = receiver.receive(count, 10)
    window.alive()
    step("%d datagrams %s" % (len(got), when))
    if len(got) < count:
        raise Failure("OSC output stopped %s" % when)


def closed_stdout(args, tmp):
    script = rate_script(tmp)
    receiver = OscReceiver()
    head = subprocess.Popen(["head", "-n", "3"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    window = open_window(args, clean_env(KDK_SCRIPT=script), head.stdin)
    head.stdin.close()  # only quillory writes to it now
    try:
        start_stream(window)
        lines = head.stdout.read().decode().splitlines()
        head.wait(30)
        step("head read %d lines and left" % len(lines))
        if len(lines) != 3:
            raise Failure("head got %r" % lines)
        # Well after head has gone, the program still sends.
        check_still_sending(window, receiver, 50, "after the reader left")
        window.close(5)
    finally:
        stop(window)
        receiver.close()


def pipe_bytes(fd):
    """Bytes waiting in a pipe, read from its read end."""
    return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0"))[0]


def stalled_stdout(args, tmp):
    receiver = OscReceiver()
    read_end, write_end = os.pipe()
    env = clean_env(KDK_SCRIPT=rate_script(tmp))
    if "TSAN_OPTIONS" in env:
        # ThreadSanitizer pauses a second at exit while another thread lives,
        # here the writer left in its write: not the program's own time.
        env["TSAN_OPTIONS"] += ":atexit_sleep_ms=0"
    window = open_window(args, env, write_end)
    os.close(write_end)  # only quillory writes to it; read_end is never read
    try:
        start_stream(window)
        full = wait_for(lambda: window.alive() and pipe_bytes(read_end) >= 60000 and pipe_bytes(read_end), 30,
                        "the unread pipe to fill")
        step("the pipe holds %d bytes" % full)
        # Past the pipe and the writer's stall limit: 2 s at 125 Hz.
        check_still_sending(window, receiver, 500, "after the pipe was full")
        # The window answers: OSC off stops the datagrams, OSC on brings them back.
        window.click("oscDisconnectButton")
        wait_for(lambda: window.alive() and not receiver.receive(1, 0.5), 10, "OSC output to stop after Disconnect")
        window.click("oscConnectButton")
        back = receiver.receive(20, 10)
        step("OSC output stopped after Disconnect; %d datagrams after Connect" % len(back))
        if len(back) < 20:
            raise Failure("OSC output did not come back after Connect")
        window.close(1)
        err = window.process.stderr.read().decode(errors="replace")
        step("stderr: %r" % err.strip())
        if not re.search(r"^Quillory: [1-9][0-9]* diagnostic lines were dropped: standard output did not take "
                         r"them in time$", err, re.M):
            raise Failure("stderr does not count the dropped lines")
    finally:
        stop(window)
        os.close(read_end)
        receiver.close()


def closed_streams(args, tmp):
    # A port of our own that is bound but not listening refuses the link at
    # once, whatever else runs on this machine.
    refuser = socket.socket()
    refuser.bind(("127.0.0.1", 0))
    command = ["sh", "-c", 'exec "$0" >&- 2>&-', args.quillory]
    window = open_window(args, clean_env(), None, stderr=None, command=command)
    try:
        for fd in (1, 2):
            target = os.readlink("/proc/%d/fd/%d" % (window.process.pid, fd))
            step("descriptor %d: %s" % (fd, target))
            if target != os.devnull:
                raise Failure("descriptor %d is %s, not the null device" % (fd, target))
        window.choose_profile("Custom")
        window.type_into("kavoriIPedit", "127.0.0.1")
        window.type_into("kavoriPortEdit", str(refuser.getsockname()[1]))
        window.click("kavoriConnectButton")
        boxes = wait_for(lambda: window.alive() and window.others(), 30, "the connection's warning box")
        step("the warning box shows, %dx%d" % window.x.window_size(boxes[0]))
        window.x.close_window(boxes[0])  # Abort
        wait_for(lambda: window.alive() and not window.others(), 10, "the box to close")
        window.close(5)
    finally:
        stop(window)
        refuser.close()


def elf_interpreter(path):
    """The dynamic loader a 64-bit ELF program names (PT_INTERP), or None."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:5] != b"\x7fELF\x02":
        return None
    (phoff,) = struct.unpack_from("<Q", data, 0x20)
    size, count = struct.unpack_from("<HH", data, 0x36)
    for i in range(count):
        header = phoff + i * size
        if struct.unpack_from("<I", data, header)[0] == 3:
            offset, length = struct.unpack_from("<Q", data, header + 8)[0], struct.unpack_from("<Q", data, header + 32)[0]
            return data[offset:offset + length].rstrip(b"\0").decode()
    return None


def start_up(args, tmp):
    with open(os.devnull, "wb") as null:
        window = open_window(args, clean_env(), null)
    try:
        with open("/proc/%d/comm" % window.process.pid) as f:
            comm = f.read().strip()
        step("named %r" % comm)
        if comm != "quillory":
            raise Failure("the process is named %r, so pkill quillory would not find it" % comm)
        window.close(5)
    finally:
        stop(window)

    loader = elf_interpreter(args.quillory)
    if not loader:
        raise Skip("the program names no dynamic loader")
    with open(os.devnull, "wb") as null:
        window = open_window(args, clean_env(), null, command=[loader, args.quillory])
    try:
        step("started as %s %s" % (loader, args.quillory))
        window.close(5)
    finally:
        stop(window)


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
    cases = {"no-display": no_display, "closed-stdout": closed_stdout, "flood": flood, "fifo-script": fifo_script,
             "stalled-stdout": stalled_stdout, "closed-streams": closed_streams, "start-up": start_up}
    parser.add_argument("--case", choices=sorted(cases), required=True)
    parser.add_argument("--quillory", required=True)
    parser.add_argument("--kdk-sim", required=True)
    parser.add_argument("--form", required=True)
    args = parser.parse_args()

    def body():
        with tempfile.TemporaryDirectory(prefix="quillory-e2e-") as tmp:
            if args.case == "no-display":
                no_display(args)
            else:
                cases[args.case](args, tmp)

    return run_driver(body, needs_x=args.case not in ("no-display", "fifo-script"))


if __name__ == "__main__":
    sys.exit(main())
