#!/usr/bin/env python3
"""The real program at headset rate: quillory on its own X display (Xvfb),
linked to kdk-sim playing states at 125 Hz, OSC output on, every datagram
received here with the kernel's receive stamp.

Prints the arrival jitter (how late each snapshot's datagrams arrive against
a steady 8 ms grid, anchored at the earliest arrival), the program's own CPU
time and the X server's, and beside them the machine's wake-up floor: a bare
thread sleeping to the same due times right after. The goal is a p99 of at
most 1 ms, or 3 times the floor's p99 where that is larger.

  live.py --quillory PATH --kdk-sim PATH --form app/mainwindow.ui [--seconds N] [--short]

Run it in a private network namespace (bench/run.sh does): it listens on
127.0.0.1:7400. Exits 77 when Xvfb or xdotool is missing, 1 when the harness
could not do its work; never on a figure.
"""

import argparse
import ctypes
import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "app"))
from e2e_support import (SKIP, Failure, Form, Simulator, XServer, missing_tools, parse_bundle,  # noqa: E402
                         stop_process, wait_for)

TITLE = "Quillory 3.5.1.0"
RATE_HZ = 125
PERIOD_NS = 1_000_000_000 // RATE_HZ
LEAD_MS = 1500  # the window settles after Connect before the first state
TICKS = os.sysconf("SC_CLK_TCK")


def script_text(count):
    """States every 8 ms; the sequence number rides on the power and the
    horizontal eye position, as in quillory_bench's stream."""
    actions = (2, 4, 8, 32, 64)
    lines = []
    for seq in range(count):
        lines.append("%d state action=%d actionPower=%d eyeHorizontal=%d blink=%d lowerFace=0x80 "
                     "lowerFacePower=0.%02d eyelidLeft=0.5\n"
                     % (LEAD_MS + seq * 1000 // RATE_HZ, actions[(seq // 125) % 5], seq, seq,
                        1 if seq % 25 == 0 else 0, seq % 100))
    return "".join(lines)


def percentile(sorted_values, q):
    return sorted_values[min(len(sorted_values) - 1, int(q * len(sorted_values)))]


def summary(values):
    s = sorted(values)
    return {"n": len(s), "p50": percentile(s, 0.50), "p90": percentile(s, 0.90), "p99": percentile(s, 0.99),
            "max": s[-1]}


def describe(name, d):
    return "  %-7s n=%d  p50 %.0f  p90 %.0f  p99 %.0f  max %.0f  (us)" % (
        name, d["n"], d["p50"], d["p90"], d["p99"], d["max"])


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def cpu_seconds(pid):
    """User and system time of every thread the process has had, ended ones included."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rpartition(")")[2].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


class Receiver(threading.Thread):
    """Counts numbered /COG/ and /EXP/ datagrams with their kernel receive stamps."""

    SO_TIMESTAMPNS = getattr(socket, "SO_TIMESTAMPNS", 35)

    def __init__(self, count):
        super().__init__(daemon=True)
        self.count = count
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
        self.sock.setsockopt(socket.SOL_SOCKET, self.SO_TIMESTAMPNS, 1)
        try:
            self.sock.bind(("127.0.0.1", 7400))
        except OSError as e:
            self.sock.close()
            raise Failure("cannot listen on 127.0.0.1:7400: %s (run it in a private network namespace)" % e)
        self.sock.settimeout(0.25)
        self.cog, self.exp = {}, {}
        self.other = 0
        self.first_cpu = self.last_cpu = None  # (wall, program CPU, X server CPU)
        self.pids = None
        self.stop_flag = False
        self.done = threading.Event()

    def run(self):
        while not self.stop_flag:
            try:
                data, ancillary, _, _ = self.sock.recvmsg(65536, 64)
            except socket.timeout:
                continue
            stamp = None
            for level, kind, payload in ancillary:
                if level == socket.SOL_SOCKET and kind == self.SO_TIMESTAMPNS:
                    sec, nsec = struct.unpack("qq", payload[:16])
                    stamp = sec * 1_000_000_000 + nsec
            if stamp is None:
                stamp = time.time_ns()
            try:
                messages = parse_bundle(data)
            except Failure:
                self.other += 1
                continue
            address = messages[0][0]
            if address.startswith("/COG/"):
                seq, table = messages[0][1], self.cog
            else:
                horizontal = [bits for name, bits in messages if name == "/EXP/HORIEYE"]
                seq, table = (horizontal[0] if horizontal else None), self.exp
            if seq is None:
                self.other += 1
                continue
            seq = int(struct.unpack(">f", struct.pack(">I", seq))[0])
            table.setdefault(seq, stamp)
            if self.pids and self.first_cpu is None:
                self.first_cpu = self.mark()
            if len(self.cog) >= self.count and len(self.exp) >= self.count:
                self.last_cpu = self.mark()
                self.done.set()

    def mark(self):
        program, xserver = self.pids
        return time.monotonic(), cpu_seconds(program), cpu_seconds(xserver)


def machine_floor(seconds):
    """How late a bare thread wakes from absolute sleeps to 125 Hz due times."""
    libc = ctypes.CDLL(None, use_errno=True)

    class Timespec(ctypes.Structure):
        _fields_ = [("tv_sec", ctypes.c_long), ("tv_nsec", ctypes.c_long)]

    late = []

    def sleeper():
        due = time.clock_gettime_ns(time.CLOCK_MONOTONIC) + 50_000_000
        for _ in range(RATE_HZ * seconds):
            ts = Timespec(due // 1_000_000_000, due % 1_000_000_000)
            libc.clock_nanosleep(time.CLOCK_MONOTONIC, 1, ctypes.byref(ts), None)  # TIMER_ABSTIME
            late.append((time.clock_gettime_ns(time.CLOCK_MONOTONIC) - due) / 1000)
            due += PERIOD_NS

    t = threading.Thread(target=sleeper)
    t.start()
    t.join()
    return summary(late)


def jitter(stamps, count):
    """Lateness of each arrival against the steady grid, anchored at the earliest, in us."""
    offsets = [stamps[i] - i * PERIOD_NS for i in range(count) if i in stamps]
    anchor = min(offsets)
    return summary([(o - anchor) / 1000 for o in offsets])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quillory", required=True)
    parser.add_argument("--kdk-sim", required=True)
    parser.add_argument("--form", required=True)
    parser.add_argument("--seconds", type=int, default=20)
    parser.add_argument("--short", action="store_true")
    args = parser.parse_args()
    seconds = 2 if args.short else args.seconds
    count = RATE_HZ * seconds

    missing = missing_tools("Xvfb", "xdotool")
    if missing:
        print("live: skipped, %s not installed" % " and ".join(missing))
        return SKIP

    print("\n== live: the real program under Xvfb, linked to kdk-sim at %d Hz for %d s, OSC on; load average %s"
          % (RATE_HZ, seconds, load_average()), flush=True)
    form = Form(args.form)
    tmp = tempfile.TemporaryDirectory()
    script = os.path.join(tmp.name, "engine.script")
    with open(script, "w") as f:
        f.write(script_text(count))
    receiver = Receiver(count)
    sim = x = program = None
    try:
        sim = Simulator(args.kdk_sim, script, 0, os.path.join(tmp.name, "sim.log"))
        x = XServer()
        env = dict(os.environ, LC_ALL="C", DISPLAY=x.display)
        for name in ("QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "KDK_SCRIPT"):
            env.pop(name, None)
        program = subprocess.Popen([args.quillory], env=env, stdout=subprocess.DEVNULL,
                                   stderr=open(os.path.join(tmp.name, "stderr"), "wb"), stdin=subprocess.DEVNULL)

        def main_window():
            if program.poll() is not None:
                raise Failure("quillory exited early with status %d" % program.returncode)
            for w in x.windows_of(program.pid):
                if x.window_name(w) == TITLE:
                    return w
            return None

        window = wait_for(main_window, 30, "the window")
        with open("/proc/%d/environ" % program.pid, "rb") as f:
            chosen = [v.decode() for v in f.read().split(b"\0") if v.startswith(b"QT_NO_CPU_FEATURE=")]
        print("  quillory pid %d on %s; %s" % (program.pid, x.display, chosen[0] if chosen else
                                               "QT_NO_CPU_FEATURE not set"), flush=True)
        receiver.pids = (program.pid, x.process.pid)
        receiver.start()

        x.click(window, *form.center("oscConnectButton"))
        x.click(window, *form.center("kavoriCombo"))
        wait_for(lambda: len(x.windows_of(program.pid)) > 1, 10, "the profile list to open")
        x.keys(*(["Down"] * form.items("kavoriCombo").index("Custom")), "Return")
        wait_for(lambda: x.windows_of(program.pid) == [window], 10, "the profile list to close")
        for field, text in (("kavoriIPedit", "127.0.0.1"), ("kavoriPortEdit", str(sim.port))):
            x.click(window, *form.center(field))
            x.keys("ctrl+a")
            x.xdotool("type", "--delay", "10", text)
        x.click(window, *form.center("kavoriConnectButton"))

        if not receiver.done.wait(LEAD_MS / 1000 + seconds * 3 + 20):
            raise Failure("only %d /COG/ and %d /EXP/ of %d arrived" % (len(receiver.cog), len(receiver.exp), count))
        x.click(window, *form.center("kavoriDisconnectButton"))
    finally:
        receiver.stop_flag = True
        if receiver.is_alive():
            receiver.join()
        if program is not None:
            stop_process(program)
        if sim is not None:
            sim.stop()
        if x is not None:
            x.stop()

    (w0, p0, x0), (w1, p1, x1) = receiver.first_cpu, receiver.last_cpu
    program_cpu = 100 * (p1 - p0) / (w1 - w0)
    xserver_cpu = 100 * (x1 - x0) / (w1 - w0)
    cog, exp = jitter(receiver.cog, count), jitter(receiver.exp, count)
    print("  received %d /COG/ and %d /EXP/ of %d, %d other" % (len(receiver.cog), len(receiver.exp), count,
                                                                  receiver.other))
    print("  arrival against a steady 8 ms grid, anchored at the earliest arrival:")
    print(describe("/COG/", cog))
    print(describe("/EXP/", exp))
    print("  machine floor, a bare thread sleeping to the same due times for %d s:" % seconds, flush=True)
    floor = machine_floor(seconds)
    print(describe("wake", floor))
    print("  quillory's own CPU %.2f %% of a core (%.0f us per snapshot), Xvfb's %.2f %%; load average %s"
          % (program_cpu, (p1 - p0) * 1e6 / (count - 1), xserver_cpu, load_average()))

    goal = max(1000.0, 3 * floor["p99"])
    met = exp["p99"] <= goal and cog["p99"] <= goal
    print("\n%-38s %-34s %-12s %s" % ("figure", "measured", "goal", ""))
    print("-" * 92)
    rows = [
        ("live jitter p50/p99/max, /EXP/", "%.0f / %.0f / %.0f us" % (exp["p50"], exp["p99"], exp["max"]),
         "p99 <= %.0f" % goal, "met" if met else "MISSED"),
        ("live jitter p50/p99/max, /COG/", "%.0f / %.0f / %.0f us" % (cog["p50"], cog["p99"], cog["max"]), "", ""),
        ("machine floor: wake-up p50/p99/max", "%.0f / %.0f / %.0f us" % (floor["p50"], floor["p99"], floor["max"]),
         "(reference)", ""),
        ("live CPU at 125 Hz: quillory; Xvfb", "%.2f %%; %.2f %%" % (program_cpu, xserver_cpu), "(reported)", ""),
    ]
    for row in rows:
        print("%-38s %-34s %-12s %s" % row)
    complete = len(receiver.cog) == count and len(receiver.exp) == count
    return 0 if complete else 1


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Failure as e:
        print("live: %s" % e, file=sys.stderr)
        sys.exit(1)
