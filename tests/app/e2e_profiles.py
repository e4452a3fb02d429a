#!/usr/bin/env python3
"""Runs the real quillory on a private X display through one headset profile.

Clicks OSC Connect, picks the profile as a user would, clicks Connect, and
checks every OSC datagram on 127.0.0.1:7400 and every diagnostic line on
quillory's standard output against the engine script, value for value; then
clicks Disconnect, closes the window and expects exit status 0. Standard output
is a pipe, read while quillory runs: every line must be there before
Disconnect, as for `quillory | grep BLINK`.

  kavori     "Kavori Engine": the local engine plays the script (KDK_SCRIPT).
  vantorium  the default profile, against kdk-sim on 127.0.0.1:3008.
  custom     "Custom", with 127.0.0.1 and kdk-sim's ephemeral port typed in.

For the two network profiles the simulator's client log must show exactly one
client linking, still linked when the data is in, and gone once Disconnect is
clicked, before the window closes.

With --desktop-entry the program is started as a desktop menu starts it, by
the entry's Exec line with the folder of --quillory first on PATH; the data
must arrive as before, but nothing at all may reach standard output.

Usage: e2e_profiles.py --profile P --quillory BIN --form app/mainwindow.ui
                       [--kdk-sim BIN] [--screenshot PNG] [--desktop-entry FILE]
                       [--dpi N]
Exit status 0 passed, 1 failed, 77 skipped (no Xvfb, xdotool or libX11).
"""

import argparse
import configparser
import os
import shlex
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (Failure, Form, OscReceiver, QuilloryWindow, Simulator, XServer,  # noqa: E402
                         bits_float, clean_env, float_bits, osc_bundle, parse_bundle, run_driver, stop_process,
                         wait_for)

# Combo item and simulator port per profile: None plays locally, 0 lets the
# simulator pick a free port that is then typed into the window.
PROFILES = {
    "kavori": ("Kavori Engine", None),
    "vantorium": ("Vantorium", 3008),
    "custom": ("Custom", 0),
}

EXPRESSION_NAMES = ["WINK_LEFT", "WINK_RIGHT", "BLINK", "LEFT_LID", "RIGHT_LID", "HORIEYE", "LOOK_LEFT",
                    "LOOK_RIGHT", "VERTEYE", "LOOK_UP", "LOOK_DOWN", "SMILE", "CLENCH", "LAUGH", "SMIRK_LEFT",
                    "SMIRK_RIGHT", "FURROW", "EYEBROW"]
COMMAND_NAMES = {1: "NEUTRAL", 2: "PUSH", 4: "PULL", 8: "LIFT", 16: "DROP", 32: "LEFT", 64: "RIGHT",
                 128: "ROTATE_LEFT", 256: "ROTATE_RIGHT", 512: "ROTATE_CLOCKWISE",
                 1024: "ROTATE_COUNTER_CLOCKWISE", 2048: "ROTATE_FORWARDS", 4096: "ROTATE_REVERSE",
                 8192: "DISAPPEAR"}

# The engine script: (time in ms, kind, keys). Values are chosen to tell every
# detection apart, to cross both face masks' bits, to include an action with no
# name and numbers whose diagnostic text needs rounding or an exponent.
SCRIPT = [
    (0, "connected", {"user": "0"}),
    (20, "state", {"blink": "1", "eyelidLeft": "0.5", "eyelidRight": "0.25", "eyeHorizontal": "-0.75",
                   "eyeVertical": "0.125", "lowerFace": "0x80", "lowerFacePower": "0.8", "upperFace": "0x20",
                   "upperFacePower": "0.6", "action": "2", "actionPower": "0.5"}),
    (60, "state", {"winkLeft": "1", "lookRight": "1", "lowerFace": "0x180", "lowerFacePower": "0.1234567",
                   "upperFace": "0x60", "upperFacePower": "0.00001", "action": "8192", "actionPower": "1"}),
    (100, "state", {"winkRight": "1", "lookLeft": "1", "lookUp": "1", "lowerFace": "0x200",
                    "lowerFacePower": "0.3", "upperFace": "0x40", "upperFacePower": "0.9", "action": "3",
                    "actionPower": "0.7"}),
    (140, "state", {"lookDown": "1", "lowerFace": "0xc41", "lowerFacePower": "1", "upperFace": "0x1f",
                    "upperFacePower": "0.5", "action": "1024", "actionPower": "0.05"}),
    (180, "disconnected", {"user": "0"}),
    (200, "state", {}),
    (240, "state", {"eyelidLeft": "1e-7", "eyeVertical": "-123456.7", "action": "64",
                    "actionPower": "0.333333333"}),
]


def script_text():
    return "".join("%d %s %s\n" % (t, kind, " ".join("%s=%s" % kv for kv in keys.items()))
                   for t, kind, keys in SCRIPT)


def expected_messages(keys):
    """The two bundles one state should produce, as [(address, float32 bits)] each."""
    def f(key):
        return float_bits(float(keys.get(key, "0")))

    def i(key):
        return int(keys.get(key, "0"), 0)

    zero = float_bits(0.0)
    lower, upper = i("lowerFace"), i("upperFace")
    values = [float_bits(i("winkLeft")), float_bits(i("winkRight")),
              float_bits(i("blink")), f("eyelidLeft"), f("eyelidRight"), f("eyeHorizontal"),
              float_bits(i("lookLeft")), float_bits(i("lookRight")), f("eyeVertical"), float_bits(i("lookUp")),
              float_bits(i("lookDown"))]
    values += [f("lowerFacePower") if lower & bit else zero for bit in (0x80, 0x100, 0x200, 0x400, 0x800)]
    values += [f("upperFacePower") if upper & bit else zero for bit in (0x40, 0x20)]
    action = int(keys.get("action", "1"), 0)
    cog = [("/COG/" + COMMAND_NAMES.get(action, ""), f("actionPower"))]
    exp = [("/EXP/" + name, value) for name, value in zip(EXPRESSION_NAMES, values)]
    return cog, exp


def desktop_command(path):
    """The Exec line of a desktop entry as an argument list (no field codes are expected)."""
    entry = configparser.ConfigParser(interpolation=None, strict=False)
    entry.optionxform = str
    entry.read(path, encoding="utf-8")
    line = entry["Desktop Entry"]["Exec"]
    if "%" in line.replace("%%", ""):
        raise Failure("the Exec line takes field codes, which this test does not fill in: " + line)
    return shlex.split(line.replace("%%", "%"))


def describe(messages):
    return ", ".join("%s=%r" % (a, bits_float(b)) for a, b in messages)


class Run:
    def __init__(self, args):
        self.args = args
        self.item, self.sim_port = PROFILES[args.profile]
        self.form = Form(args.form)
        self.x = None
        self.window = None
        self.quillory = None
        self.receiver = None
        self.sim = None
        self.stderr_path = None
        self.stdout = b""
        self.stdout_lock = threading.Lock()
        self.stdout_reader = None
        self.tmp = tempfile.TemporaryDirectory(prefix="quillory-e2e-")

    def step(self, text):
        print("--", text, flush=True)

    def main(self):
        self.receiver = OscReceiver()
        script = os.path.join(self.tmp.name, "engine.script")
        with open(script, "w") as f:
            f.write(script_text())

        env = clean_env()
        if self.sim_port is None:
            env["KDK_SCRIPT"] = script
        else:
            # No KDK_SCRIPT: a local connection by mistake would play the
            # built-in demo and fail the comparison.
            self.sim = Simulator(self.args.kdk_sim, script, self.sim_port, os.path.join(self.tmp.name, "sim.log"))
            self.step("kdk-sim on %s:%d" % (self.sim.host, self.sim.port))

        self.x = XServer(dpi=self.args.dpi, screen="1920x1080x24") if self.args.dpi else XServer()
        self.step("X display %s" % self.x.display)
        env["DISPLAY"] = self.x.display
        self.stderr_path = os.path.join(self.tmp.name, "stderr")
        command = [self.args.quillory]
        if self.args.desktop_entry:
            command = desktop_command(self.args.desktop_entry)
            env["PATH"] = os.path.dirname(os.path.abspath(self.args.quillory)) + os.pathsep + env.get("PATH", "")
            self.step("started as the menu does: %s" % command)
        with open(self.stderr_path, "wb") as err:
            self.quillory = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=err,
                                             stdin=subprocess.DEVNULL)
        self.stdout_reader = threading.Thread(target=self.read_stdout, daemon=True)
        self.stdout_reader.start()

        self.window = QuilloryWindow(self.x, self.form, self.quillory)
        window = self.window.window
        self.step("window 0x%x" % window)
        if self.args.dpi:
            # The whole form scaled with the screen, in device pixels.
            width, height = self.x.window_size(window)
            want = (770 * self.args.dpi / 96, 320 * self.args.dpi / 96)
            if abs(width - want[0]) > 1 or abs(height - want[1]) > 1:
                raise Failure("the window is %dx%d pixels at %d dpi, expected %.0fx%.0f"
                              % (width, height, self.args.dpi, *want))

        self.window.click("oscConnectButton")
        self.window.choose_profile(self.item)
        if self.args.profile == "custom":
            self.window.type_into("kavoriIPedit", "127.0.0.1")
            self.window.type_into("kavoriPortEdit", str(self.sim.port))
        self.window.click("kavoriConnectButton")

        states = [keys for _, kind, keys in SCRIPT if kind == "state"]
        expected = []
        for keys in states:
            expected.extend(expected_messages(keys))
        want_lines = ["%s: %.6g" % (address, bits_float(bits))
                      for _, exp in (expected_messages(keys) for keys in states) for address, bits in exp]
        datagrams = self.receive(len(expected), 20)
        self.step("received %d of %d datagrams" % (len(datagrams), len(expected)))
        for n, (want, got) in enumerate(zip(expected, datagrams)):
            messages = parse_bundle(got)
            if messages != want:
                raise Failure("datagram %d (state %d, %s bundle):\n  got      %s\n  expected %s"
                              % (n, n // 2 + 1, "COG" if n % 2 == 0 else "EXP", describe(messages), describe(want)))
            if got != osc_bundle(want):
                raise Failure("datagram %d has the right messages but not the expected bytes: %s"
                              % (n, got.hex()))
        if len(datagrams) < len(expected):
            raise Failure("only %d of %d datagrams arrived" % (len(datagrams), len(expected)))

        if self.args.screenshot:
            # The read-outs show the last state once its datagrams are out.
            self.x.save_png(window, self.args.screenshot)
            self.step("screenshot %s" % self.args.screenshot)

        # Each pass's lines reach the pipe as it ends, not when quillory exits.
        if not self.args.desktop_entry:
            wait_for(lambda: self.alive() and self.stdout_lines() >= len(want_lines), 10,
                     "%d diagnostic lines on the stdout pipe while quillory runs (%d so far)"
                     % (len(want_lines), self.stdout_lines()))
            self.step("%d diagnostic lines read from the pipe while quillory runs" % self.stdout_lines())

        if self.sim:
            linked = self.sim.clients("linked")
            if len(linked) != 1:
                raise Failure("kdk-sim saw %d clients link, expected 1:\n%s" % (len(linked), self.sim.log()))
            if self.sim.clients("left"):
                raise Failure("the engine link went away before Disconnect:\n" + self.sim.log())

        self.window.click("kavoriDisconnectButton")
        if self.sim:
            wait_for(lambda: self.alive() and self.sim.clients("left") == linked, 10,
                     "kdk-sim to see %s leave after Disconnect" % linked[0])
            self.step("kdk-sim saw %s link and leave" % linked[0])

        self.window.close()

        extra = self.receiver.drain()
        if extra:
            raise Failure("%d datagrams more than the script's states account for, first: %s"
                          % (len(extra), describe(parse_bundle(extra[0]))))
        if self.sim and len(self.sim.clients("linked")) != 1:
            raise Failure("quillory linked to kdk-sim again:\n" + self.sim.log())

        self.stdout_reader.join(10)
        with self.stdout_lock:
            lines = self.stdout.decode().splitlines()
        if self.args.desktop_entry:
            if lines:
                raise Failure("started from the desktop entry, %d lines reached standard output, first: %r"
                              % (len(lines), lines[0]))
            self.step("%d datagrams as scripted, nothing on standard output" % len(expected))
            return
        for n, (want, got) in enumerate(zip(want_lines, lines)):
            if want != got:
                raise Failure("stdout line %d: got %r, expected %r" % (n + 1, got, want))
        if len(lines) != len(want_lines):
            raise Failure("stdout has %d lines, expected %d" % (len(lines), len(want_lines)))
        with open(self.stderr_path, "rb") as f:
            err = f.read().decode(errors="replace")
        if "QObject::connect" in err:
            raise Failure("a signal connection failed:\n" + err)
        self.step("%d datagrams and %d diagnostic lines as scripted" % (len(expected), len(lines)))

    def read_stdout(self):
        fd = self.quillory.stdout.fileno()
        while True:
            chunk = os.read(fd, 65536)
            if not chunk:
                return
            with self.stdout_lock:
                self.stdout += chunk

    def stdout_lines(self):
        with self.stdout_lock:
            return self.stdout.count(b"\n")

    def receive(self, count, timeout):
        """Datagrams until count have come or timeout; fails at once if a warning box opens."""
        out = []
        deadline = time.monotonic() + timeout
        while len(out) < count and time.monotonic() < deadline:
            out += self.receiver.receive(count - len(out), 0.25)
            self.alive()
            self.check_no_warning_box()
        return out

    def alive(self):
        return self.window.alive()

    def check_no_warning_box(self):
        others = self.window.others()
        if others:
            raise Failure("another window is open (a connection warning?): %s"
                          % ", ".join("%r %dx%d" % (self.x.window_name(w), *self.x.window_size(w))
                                      for w in others))

    def cleanup(self, failed):
        if self.quillory is not None:
            stop_process(self.quillory)
            if self.stdout_reader is not None:
                self.stdout_reader.join(10)
            self.quillory.stdout.close()
            if failed:
                with open(self.stderr_path, "rb") as f:
                    text = f.read().decode(errors="replace").strip()
                if text:
                    print("quillory's stderr:\n" + text, file=sys.stderr)
        if self.sim is not None:
            self.sim.stop()
            if failed:
                print("kdk-sim's log:\n" + self.sim.log().strip(), file=sys.stderr)
        if self.x is not None:
            self.x.stop()
        if self.receiver is not None:
            self.receiver.close()
        self.tmp.cleanup()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--profile", choices=sorted(PROFILES), required=True)
    parser.add_argument("--quillory", required=True)
    parser.add_argument("--form", required=True)
    parser.add_argument("--kdk-sim", help="the engine simulator, for the network profiles")
    parser.add_argument("--screenshot")
    parser.add_argument("--desktop-entry", help="start the program by this entry's Exec line")
    parser.add_argument("--dpi", type=int, help="the X screen's dpi (default: Xvfb's own)")
    args = parser.parse_args()
    if PROFILES[args.profile][1] is not None and not args.kdk_sim:
        parser.error("--profile %s needs --kdk-sim" % args.profile)

    def body():
        run = Run(args)
        failed = True
        try:
            run.main()
            failed = False
        finally:
            run.cleanup(failed)

    return run_driver(body, needs_x=True)


if __name__ == "__main__":
    sys.exit(main())
