#!/usr/bin/env python3
"""The user guide's OSC recipes, run with the real tools.

  relay   Pure Data runs examples/puredata/quillory-relay.pd, told where to
          send as a user would type it; every datagram that arrives on
          127.0.0.1:7400 must come out on the chosen port byte for byte:
          Quillory's bundles, and bytes Pd might mistake for its own syntax.
  record  "oscdump -L 7400 > file" records Quillory's bundles while they are
          sent at a steady pace; "oscsendfile 127.0.0.1 PORT file" plays the
          file back: the same messages, grouped in the same bundles, in the
          same order, no faster than they were recorded.

Usage: e2e_recipes.py relay --pd PD --patch quillory-relay.pd
       e2e_recipes.py record
Exit status 0 passed, 1 failed, 77 skipped (a tool is missing).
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

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app"))
from e2e_profiles import SCRIPT, expected_messages  # noqa: E402
from e2e_support import (SKIP, Failure, OscReceiver, bits_float, missing_tools, osc_bundle,  # noqa: E402
                         parse_bundle, stop_process, wait_for)

OSC_TARGET = ("127.0.0.1", 7400)  # where Quillory sends


def quillory_bundles():
    """The datagrams Quillory sends for the end-to-end script's states, in order."""
    out = []
    for _, kind, keys in SCRIPT:
        if kind == "state":
            out.extend(osc_bundle(messages) for messages in expected_messages(keys))
    return out


def send(datagrams, gap=0.0):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        for data in datagrams:
            sock.sendto(data, OSC_TARGET)
            if gap:
                time.sleep(gap)


class PdLog:
    """Pd's console (stderr), collected on a thread."""

    def __init__(self, process):
        self.lines = []
        self._thread = threading.Thread(target=self._read, args=(process.stderr,), daemon=True)
        self._thread.start()

    def _read(self, stream):
        for line in stream:
            self.lines.append(line.decode(errors="replace").rstrip("\n"))

    def text(self):
        return "\n".join(self.lines)

    def complained(self):
        # Pd reports a missing object as "... couldn't create" and everything
        # else, a port already in use included, as "error: ...".
        text = self.text().lower()
        return "error" in text or "couldn't create" in text


def relay(args):
    if not os.access(args.pd, os.X_OK):
        print("skipped: Pure Data is not installed (scripts/deps.sh installs puredata-core)")
        return SKIP
    out = OscReceiver(port=0)
    port = out.sock.getsockname()[1]
    pd = subprocess.Popen([args.pd, "-nogui", "-noaudio", "-nomidi", "-stderr",
                           "-send", "quillory-relay-to 127.0.0.1 %d" % port, "-open", args.patch],
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    log = PdLog(pd)
    try:
        # The patch prints its link's state; 1 once it is connected, and it
        # listens on 7400 from the moment it is loaded.
        wait_for(lambda: "quillory-relay: 1" in log.lines or pd.poll() is not None, 20, "the relay to connect")
        if pd.poll() is not None or log.complained():
            raise Failure("Pd could not run the relay:\n" + log.text())

        odd = [bytes(range(256)), b";", b"\\,$1 {}", b"\0", bytes(1024)]
        datagrams = quillory_bundles() + odd
        send(datagrams)
        got = out.receive(len(datagrams), 20)
        for n, (want, have) in enumerate(zip(datagrams, got)):
            if want != have:
                raise Failure("datagram %d changed on the way:\n  sent     %s\n  received %s"
                              % (n, want.hex(), have.hex()))
        if len(got) != len(datagrams):
            raise Failure("%d of %d datagrams came out of the relay" % (len(got), len(datagrams)))
        time.sleep(0.2)
        extra = out.drain()
        if extra:
            raise Failure("%d datagrams more than were sent, first: %s" % (len(extra), extra[0].hex()))
        if log.complained():
            raise Failure("Pd complained while relaying:\n" + log.text())
        print("-- %d datagrams relayed byte for byte to port %d" % (len(got), port))
        return 0
    finally:
        stop_process(pd)
        out.close()


def record(args):
    missing = missing_tools("oscdump", "oscsendfile")
    if missing:
        print("skipped: needs liblo-tools (missing: %s)" % " ".join(missing))
        return SKIP
    bundles = quillory_bundles()
    gap = 0.1
    with tempfile.TemporaryDirectory(prefix="quillory-recipes-") as tmp:
        path = os.path.join(tmp, "performance.txt")
        lines = sum(len(parse_bundle(b)) for b in bundles)
        with open(path, "w") as f:
            dump = subprocess.Popen(["oscdump", "-L", "7400"], stdout=f, stderr=subprocess.PIPE,
                                    stdin=subprocess.DEVNULL)
        try:
            # oscdump is listening once a probe shows up in the file.
            probe = osc_bundle([("/probe", 0)])
            wait_for(lambda: dump.poll() is None and (send([probe]) or "/probe" in open(path).read()), 10,
                     "oscdump to listen on 7400", interval=0.1)
            if dump.poll() is not None:
                raise Failure("oscdump ended: " + dump.stderr.read().decode(errors="replace"))
            skip_lines = len(open(path).read().splitlines())
            started = time.monotonic()
            send(bundles, gap)
            recorded_span = time.monotonic() - started
            wait_for(lambda: len(open(path).read().splitlines()) >= skip_lines + lines, 10,
                     "oscdump to write %d lines" % lines)
        finally:
            stop_process(dump)
        with open(path) as f:
            recorded = [line for line in f.read().splitlines() if "/probe" not in line]
        with open(path, "w") as f:
            f.write("\n".join(recorded) + "\n")

        out = OscReceiver(port=0)
        try:
            port = out.sock.getsockname()[1]
            started = time.monotonic()
            play = subprocess.Popen(["oscsendfile", "127.0.0.1", str(port), path],
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            got = out.receive(len(bundles), 30)
            played_span = time.monotonic() - started
            try:
                status = play.wait(10)
            except subprocess.TimeoutExpired:
                stop_process(play)
                raise Failure("oscsendfile did not end after the last bundle")
        finally:
            out.close()
        if status != 0:
            raise Failure("oscsendfile exited with %d: %s" % (status, play.stdout.read().decode(errors="replace")))

    for n, (want, have) in enumerate(zip(bundles, got)):
        want, have = parse_bundle(want), parse_bundle(have, any_time=True)
        # oscdump writes six decimals: the values come back to that precision.
        same = len(want) == len(have) and all(
            a == b and abs(bits_float(x) - bits_float(y)) <= 5e-7 * max(1.0, abs(bits_float(x)))
            for (a, x), (b, y) in zip(want, have))
        if not same:
            raise Failure("bundle %d played back differs:\n  sent   %s\n  played %s" % (n, want, have))
    if len(got) != len(bundles):
        raise Failure("%d of %d bundles played back" % (len(got), len(bundles)))
    # Only a lower bound: a loaded machine may play late, never early.
    if played_span < 0.8 * (len(bundles) - 1) * gap:
        raise Failure("played back in %.2f s what took %.2f s to record" % (played_span, recorded_span))
    print("-- %d bundles (%d messages) recorded and played back in %.2f s (recorded in %.2f s)"
          % (len(got), lines, played_span, recorded_span))
    return 0


def main():
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="recipe", required=True)
    p = sub.add_parser("relay")
    p.add_argument("--pd", required=True)
    p.add_argument("--patch", required=True)
    sub.add_parser("record")
    args = parser.parse_args()
    try:
        status = relay(args) if args.recipe == "relay" else record(args)
    except Failure as e:
        print("FAIL:", e, file=sys.stderr)
        return 1
    if status == 0:
        print("PASS")
    return status


if __name__ == "__main__":
    sys.exit(main())
