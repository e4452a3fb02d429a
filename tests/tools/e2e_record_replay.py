#!/usr/bin/env python3
"""A session recorded from the real quillory and played through it again.

Run 1: quillory plays an engine script with edge values (-0, the smallest
and largest floats, NaN with and without payload, infinities, integers that
a float rounds, an action without a name, long runs of updates) through its
local engine ("Kavori Engine", KDK_SCRIPT). It sends to quillory-relay on
127.0.0.1:7400, which records to a CSV file and forwards to a receiver.

Run 2: kdk-sim --replay plays that recording on Vantorium's port 3008, and a
fresh quillory connects to it and sends to a receiver on 127.0.0.1:7400.

The second run's datagrams must equal the first run's, byte for byte and in
order, and arrive at the same times within 2 ms at the median, the two runs'
clocks aligned by their median offset. Where it can, the driver runs in a
network namespace of its own.

Usage: e2e_record_replay.py --relay BIN --quillory BIN --kdk-sim BIN --form app/mainwindow.ui
Exit status 0 passed, 1 failed, 77 skipped (no Xvfb, xdotool or libX11).
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
for folder in ("../support", "../app"):
    sys.path.insert(0, os.path.join(here, folder))
from e2e_support import (Failure, Form, QuilloryWindow, Simulator, XServer, clean_env, run_driver,  # noqa: E402
                         stop_process)
from relay_support import Receiver, Relay, RelayFailure, compare_streams  # noqa: E402

EDGE_STATES = [
    "eyelidLeft=-0 eyelidRight=-0 eyeHorizontal=-0 eyeVertical=-0 lowerFace=0xf80 lowerFacePower=-0 "
    "upperFace=0x60 upperFacePower=-0 action=2 actionPower=-0",
    "eyelidLeft=1e-45 eyelidRight=0x1p-126 eyeHorizontal=-1e-45 lowerFace=0x80 lowerFacePower=1e-45 "
    "actionPower=1e-45",
    "eyelidLeft=3.4028235e38 eyeVertical=-3.4028235e38 upperFace=0x20 upperFacePower=3.4028235e38 action=8192 "
    "actionPower=3.4028235e38",
    "eyelidLeft=nan eyelidRight=-nan eyeHorizontal=nan(0x5) lowerFace=0x400 lowerFacePower=nan(0x3fffff) "
    "action=3 actionPower=nan",
    "eyeHorizontal=inf eyeVertical=-inf upperFace=0x40 upperFacePower=-inf actionPower=inf",
    "blink=2147483647 winkLeft=16777217 winkRight=-2147483648 lookLeft=-1 lookRight=2 lookUp=1 lookDown=1 "
    "eyelidLeft=0.1234567 action=1024 actionPower=0.333333333",
]


def script_text():
    lines = ["0 connected user=0"]
    t = 100
    for keys in EDGE_STATES:
        lines.append("%d state %s" % (t, keys))
        t += 20
    # Long runs: 40 Hz as the headset sends, then 250 Hz, then a burst at one time.
    for i in range(200):
        lines.append("%d state eyelidLeft=%r lowerFace=0x100 lowerFacePower=%r action=4 actionPower=%r"
                     % (t, i / 200, 1 - i / 200, (i % 7) / 7))
        t += 25
    for i in range(250):
        lines.append("%d state eyeHorizontal=%r blink=%d" % (t, (i - 125) / 125, i % 2))
        t += 4
    for i in range(20):
        lines.append("%d state eyeVertical=%d" % (t, i))
    return "\n".join(lines) + "\n"


STATES = script_text().count(" state ")


def step(text):
    print("--", text, flush=True)


class Run:
    def __init__(self, args):
        self.args = args
        self.tmp = tempfile.TemporaryDirectory(prefix="quillory-record-e2e-")
        self.form = Form(args.form)
        self.relay = self.sim = self.x = self.quillory = None
        self.receivers = []

    def session(self, env, profile, receiver):
        """Starts quillory, connects OSC and the headset by profile, and takes
        every datagram of the script from receiver; then closes the window."""
        self.quillory = subprocess.Popen([self.args.quillory], env=env, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        window = QuilloryWindow(self.x, self.form, self.quillory)
        window.click("oscConnectButton")
        window.choose_profile(profile)
        window.click("kavoriConnectButton")
        got = receiver.receive(2 * STATES, 60, timed=True)
        window.close()
        self.quillory = None
        return got

    def main(self):
        script = os.path.join(self.tmp.name, "edges.script")
        with open(script, "w") as f:
            f.write(script_text())
        recording = os.path.join(self.tmp.name, "session.csv")
        self.x = XServer()
        step("X display %s" % self.x.display)

        # Run 1: the local engine plays the script; the relay records.
        first = Receiver("127.0.0.1")
        self.receivers.append(first)
        self.relay = Relay([self.args.relay, "--quiet", "--record", recording, first.target])
        if (self.relay.host, self.relay.port) != ("127.0.0.1", 7400):
            raise Failure("the relay listens on %s:%d, not on 127.0.0.1:7400" % (self.relay.host, self.relay.port))
        env = clean_env(DISPLAY=self.x.display, KDK_SCRIPT=script)
        run1 = self.session(env, "Kavori Engine", first)
        step("run 1: %d of %d datagrams through the relay" % (len(run1), 2 * STATES))
        status = self.relay.stop()
        if status != 0:
            raise Failure("the relay exited with status %d: %s" % (status, "\n".join(self.relay.stderr())))
        self.relay = None
        if len(run1) != 2 * STATES:
            raise Failure("run 1 sent %d datagrams, the script has %d states" % (len(run1), STATES))
        with open(recording) as f:
            rows = sum(1 for line in f if line[:1].isdigit())
        step("recorded %d rows" % rows)

        # Run 2: kdk-sim plays the recording; quillory sends to 7400 directly.
        self.sim = Simulator(self.args.kdk_sim, recording, 3008, os.path.join(self.tmp.name, "sim.log"),
                             play="--replay")
        step("kdk-sim --replay on %s:%d" % (self.sim.host, self.sim.port))
        direct = Receiver("127.0.0.1", 7400)
        self.receivers.append(direct)
        run2 = self.session(clean_env(DISPLAY=self.x.display), "Vantorium", direct)
        step("run 2: %d datagrams" % len(run2))

        compare_streams("run 2 against run 1", [d for _, d in run2], [d for _, d in run1])
        # The runs are aligned by their typical offset rather than by their
        # first datagram, whose own delay would otherwise shift every other.
        shifts = [t2 - t1 for (t1, _), (t2, _) in zip(run1, run2)]
        align = statistics.median(shifts)
        errors = sorted(abs(s - align) * 1000 for s in shifts)
        median = statistics.median(errors)
        first = statistics.median(abs(s - shifts[0]) * 1000 for s in shifts)
        step("%d datagrams byte for byte and in order; timing against run 1: median %.3f ms, 90th %.3f ms, "
             "worst %.3f ms (aligned on the first datagram instead: median %.3f ms)"
             % (len(run2), median, errors[len(errors) * 9 // 10], errors[-1], first))
        if median > 2:
            raise Failure("the replayed session's timing is off by %.3f ms at the median (limit 2 ms)" % median)

    def cleanup(self):
        if self.quillory is not None:
            stop_process(self.quillory)
        if self.relay is not None:
            self.relay.kill()
        if self.sim is not None:
            self.sim.stop()
        if self.x is not None:
            self.x.stop()
        for r in self.receivers:
            r.close()
        self.tmp.cleanup()


def own_network():
    """Runs this driver again in a network namespace of its own, with its own
    loopback, where it can (root, unshare): other programs on this machine
    then neither send into the recording on port 7400 nor hold port 3008."""
    if os.environ.get("QUILLORY_OWN_NETWORK") or os.geteuid() != 0 or shutil.which("unshare") is None \
            or subprocess.run(["unshare", "-n", "true"], capture_output=True).returncode != 0:
        return
    os.environ["QUILLORY_OWN_NETWORK"] = "1"
    os.execvp("unshare", ["unshare", "-n", "sh", "-c", 'ip link set lo up && exec "$@"', "e2e",
                          sys.executable, *sys.argv])


def main():
    own_network()
    parser = argparse.ArgumentParser()
    for option in ("--relay", "--quillory", "--kdk-sim", "--form"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()

    def body():
        run = Run(args)
        try:
            run.main()
        except RelayFailure as e:
            raise Failure(str(e))
        finally:
            run.cleanup()

    return run_driver(body, needs_x=True)


if __name__ == "__main__":
    sys.exit(main())
