#!/usr/bin/env python3
"""The real quillory, through quillory-relay on 127.0.0.1:7400, to three receivers.

quillory runs on a private X display with the Vantorium profile against
kdk-sim on 127.0.0.1:3008, playing the same script as e2e_profiles.py. The
relay takes port 7400 and sends to three receivers (127.0.0.1, [::1] and one
given by the name "localhost") and to a port where nothing listens.

Each receiver must get exactly the datagrams that e2e_profiles.py proves a
direct receiver on port 7400 gets for this script: the same bytes, in the
same order, nothing more; the refusing target must not hold up the others
and is reported once. SIGTERM then ends the relay with status 0 and a last
status line that counts every datagram in and out. A marker sent to the relay
after the program has exited must be the next datagram at every receiver.

Usage: e2e_relay_fanout.py --relay BIN --quillory BIN --kdk-sim BIN --form app/mainwindow.ui
Exit status 0 passed, 1 failed, 77 skipped (no Xvfb, xdotool, libX11 or IPv6 loopback).
"""

import argparse
import os
import signal
import socket
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
for folder in ("../support", "../app"):
    sys.path.insert(0, os.path.join(here, folder))
from e2e_profiles import SCRIPT, expected_messages, script_text  # noqa: E402
from e2e_support import (SKIP, TITLE, Failure, Form, Simulator, XServer, libx11, missing_tools,  # noqa: E402
                         osc_bundle, stop_process, wait_for)
from relay_support import (Receiver, Relay, RelayFailure, closed_port, compare_streams,  # noqa: E402
                           refusals_reported)


def step(text):
    print("--", text, flush=True)


class Run:
    def __init__(self, args):
        self.args = args
        self.tmp = tempfile.TemporaryDirectory(prefix="quillory-relay-e2e-")
        self.receivers = []
        self.relay = self.sim = self.x = self.quillory = None

    def main(self):
        args = self.args
        self.receivers = [Receiver("127.0.0.1"), Receiver("::1"), Receiver("127.0.0.1")]
        v4, v6, named = self.receivers
        named_target = "localhost:%d" % named.port
        refusing = "127.0.0.1:%d" % closed_port()
        targets = [v4.target, v6.target, named_target, refusing]
        self.relay = Relay([args.relay] + targets)
        step("relay on %s:%d to %s" % (self.relay.host, self.relay.port, ", ".join(targets)))
        if (self.relay.host, self.relay.port) != ("127.0.0.1", 7400):
            raise Failure("the relay listens on %s:%d, not on 127.0.0.1:7400" % (self.relay.host, self.relay.port))

        script = os.path.join(self.tmp.name, "engine.script")
        with open(script, "w") as f:
            f.write(script_text())
        self.sim = Simulator(args.kdk_sim, script, 3008, os.path.join(self.tmp.name, "sim.log"))
        self.x = XServer()
        env = dict(os.environ, LC_ALL="C", DISPLAY=self.x.display)
        for name in ("QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "KDK_SCRIPT"):
            env.pop(name, None)
        # Its per-update lines are e2e_profiles.py's business.
        self.quillory = subprocess.Popen([args.quillory], env=env, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        window = wait_for(lambda: self.alive() and self.main_window(), 30, "the window '%s'" % TITLE)
        form = Form(args.form)
        # Vantorium is the profile chosen at start.
        self.x.click(window, *form.center("oscConnectButton"))
        self.x.click(window, *form.center("kavoriConnectButton"))

        want = [osc_bundle(bundle) for _, kind, keys in SCRIPT if kind == "state"
                for bundle in expected_messages(keys)]
        got = [r.receive(len(want), 20) for r in self.receivers]
        step("received %s of %d datagrams" % (" / ".join(str(len(g)) for g in got), len(want)))
        for name, stream in zip(targets, got):
            compare_streams(name, stream, want)

        self.x.close_window(window)
        status = self.quillory.wait(30)
        if status != 0:
            raise Failure("quillory exited with status %d" % status)
        # With the program gone, a marker sent to the relay must be the next
        # datagram everywhere: anything beyond the script's would come first.
        marker = osc_bundle([("/marker", 0)])
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.sendto(marker, ("127.0.0.1", 7400))
        for name, r in zip(targets, self.receivers):
            compare_streams(name + " after the script", r.receive(1, 10), [marker])
        step("every receiver got the %d datagrams of a direct receiver, byte for byte, in order" % len(want))
        want.append(marker)

        status = self.relay.stop()
        err = self.relay.stderr()
        if status != 0:
            raise Failure("the relay exited with status %d after SIGTERM:\n%s" % (status, "\n".join(err)))
        if refusals_reported(err, refusing) != 1:
            raise Failure("the refusing target was reported %d times, expected once:\n%s"
                          % (refusals_reported(err, refusing), "\n".join(err)))
        counts = "%d in, 0 dropped by the system (receive buffer " % len(want)
        outs = "".join("; to %s: %d out" % (t, len(want)) for t in targets[:3]) + "; to %s: " % refusing
        last = err[-1] if err else ""
        if not (last.startswith("quillory-relay: " + counts) and "KiB), last from 127.0.0.1:" in last
                and outs in last and last.endswith(" errors")):
            raise Failure("the last status line does not count %d datagrams in and out per target:\n%s"
                          % (len(want), "\n".join(err)))
        step("relay: refusals reported once, stopped with status 0: %s" % last)

    def alive(self):
        if self.quillory.poll() is not None:
            raise Failure("quillory exited early with status %d" % self.quillory.returncode)
        return True

    def main_window(self):
        for w in self.x.windows_of(self.quillory.pid):
            if self.x.window_name(w) == TITLE:
                return w
        return None

    def cleanup(self, failed):
        if self.quillory is not None:
            stop_process(self.quillory)
        if self.relay is not None:
            self.relay.kill()
            if failed:
                print("relay's stderr:\n" + "\n".join(self.relay.stderr()), file=sys.stderr)
        if self.sim is not None:
            self.sim.stop()
            if failed:
                print("kdk-sim's log:\n" + self.sim.log().strip(), file=sys.stderr)
        if self.x is not None:
            self.x.stop()
        for r in self.receivers:
            r.close()
        self.tmp.cleanup()


def main():
    # A CTest time-out terminates the driver: still stop everything it started.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    parser = argparse.ArgumentParser()
    for option in ("--relay", "--quillory", "--kdk-sim", "--form"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()

    missing = missing_tools("Xvfb", "xdotool")
    if missing or libx11() is None:
        print("skipped: needs Xvfb, xdotool and libX11 (missing: %s)" % " ".join(missing or ["libX11"]))
        return SKIP
    try:
        Receiver("::1").close()
    except RelayFailure as e:
        print("skipped: no IPv6 loopback (%s)" % e)
        return SKIP

    run = Run(args)
    failed = True
    try:
        run.main()
        failed = False
        print("PASS")
        return 0
    except (Failure, RelayFailure) as e:
        print("FAIL:", e, file=sys.stderr)
        return 1
    finally:
        run.cleanup(failed)


if __name__ == "__main__":
    sys.exit(main())
