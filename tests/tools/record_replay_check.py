#!/usr/bin/env python3
"""quillory-relay --record and --replay, and kdk-sim --replay and --convert,
as a user runs them: on Linux, or the Windows builds under wine.

- Bad input: each case exits with status 2 and a message that names the
  problem (the line, for a bad row), and leaves an existing file alone.
- Recording: the relay, with a target, records what arrives while it
  forwards; the rows reach the file within a second while it runs; Ctrl-C
  (SIGINT) closes the file with its last line. Program-like bundles with the
  edge floats (-0, the smallest and largest, NaN, infinity), a message with
  text, data that is not OSC and a burst of 2,000 are sent.
- Replay: --replay sends the recording to two receivers, byte for byte and
  in order, and exits by itself; --loop --speed 20 plays it round after round
  until stopped.
- kdk-sim --convert gives the engine script of the program-like part, and
  kdk-sim --replay serves it to a client: a connected headset, then the
  states after the lead-in.
- On Linux only: a recording on /dev/full is refused at start; one on a pipe
  that nobody reads (a disk that does not keep up) costs rows, counted, but
  no forwarding; and, where root may mount a small tmpfs, a disk that fills
  while the relay records is reported once, forwarding goes on and the exit
  status is 2.

Usage: record_replay_check.py RELAY KDK_SIM [WINE_CMD...]
Exit status 0 passed, 1 failed.
"""

import os
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "support"))
from relay_support import Receiver, Relay, RelayFailure, compare_streams  # noqa: E402
from e2e_support import first_line, float_bits, osc_bundle, osc_string  # noqa: E402

START_TIMEOUT = 120  # a fresh wine prefix's first start takes a while
EXPRESSIONS = ["WINK_LEFT", "WINK_RIGHT", "BLINK", "LEFT_LID", "RIGHT_LID", "HORIEYE", "LOOK_LEFT",
               "LOOK_RIGHT", "VERTEYE", "LOOK_UP", "LOOK_DOWN", "SMILE", "CLENCH", "LAUGH", "SMIRK_LEFT",
               "SMIRK_RIGHT", "FURROW", "EYEBROW"]
EDGES = [0x80000000, 0x00000001, 0x7f7fffff, 0x7fc00000, 0xff800000, 0x3dfcd6de]


def snapshot(command, power, values):
    """The program's two datagrams for one state: /COG/ and the eighteen /EXP/ values (bits)."""
    return [osc_bundle([("/COG/" + command, power)]),
            osc_bundle([("/EXP/" + n, v) for n, v in zip(EXPRESSIONS, values)])]


def program_like():
    one, zero = float_bits(1.0), 0
    eyes = [one, zero, one]  # winks and blink: whole numbers
    out = []
    for n, edge in enumerate(EDGES):
        # The lower face's five actions share one power: SMILE and LAUGH on.
        face = [edge, zero, edge, zero, zero]
        values = eyes + [edge, EDGES[n - 1], edge, zero, one, edge, zero, one] + face + [zero, zero]
        out += snapshot("PUSH" if n % 2 else "NEUTRAL", edge, values)
    return out


# A headset that connects, the first snapshot after the lead-in: NEUTRAL is
# the default action, +0 the default value.
EXPECTED_SCRIPT = ("\n0 connected user=0\n500 state blink=1 winkLeft=1 lookRight=1 lookDown=1 lowerFace=0x280 eyelidLeft=-0 "
                   "eyelidRight=0.1234567 eyeHorizontal=-0 eyeVertical=-0 lowerFacePower=-0 actionPower=-0\n")


class Check:
    def __init__(self, relay, sim, wine):
        self.relay_exe, self.sim_exe, self.wine = relay, sim, wine
        self.tmp = tempfile.TemporaryDirectory(prefix="quillory-record-")
        self.receivers = []
        self.started = []

    def path(self, name):
        return os.path.join(self.tmp.name, name)

    def run(self, exe, *args):
        return subprocess.run(self.wine + [exe, *args], stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=START_TIMEOUT)

    def refused(self, what, exe, args, message):
        result = self.run(exe, *args)
        err = result.stderr.decode(errors="replace").replace("\r", "").strip()
        if result.returncode != 2 or message not in err:
            raise RelayFailure("%s: status %d, expected 2 with %r; stderr: %s"
                               % (what, result.returncode, message, err))
        print("refused with status 2: %s: %s" % (what, err.splitlines()[0]))

    def bad_input(self):
        exists = self.path("exists.csv")
        with open(exists, "w") as f:
            f.write("keep me\n")
        bad_row = self.path("bad.csv")
        with open(bad_row, "w") as f:
            f.write("t,datagram,timetag,address,types,value\n0.1,1,1,/COG/PUSH,f,0.5\n0.2,2,1,/COG/PULL,f,0;5\n")
        unmappable = self.path("unmappable.csv")
        with open(unmappable, "w") as f:
            f.write("t,datagram,timetag,address,types,value\n0.1,1,1,/COG/PUSH,f,0.5\n0.1,2,1,/COG/PULL,f,1\n")
        target = "127.0.0.1:9"
        cases = [
            ("a missing recording", self.relay_exe, ["--replay", self.path("missing.csv"), target],
             "missing.csv: cannot open: No such file or directory"),
            ("a bad row", self.relay_exe, ["--replay", bad_row, target],
             "bad.csv: line 3: value 1 (f) '0;5' is not a valid number"),
            ("an existing file without --force", self.relay_exe, ["--listen", "127.0.0.1:0", "--record", exists],
             "the file exists; give --force to overwrite it"),
            ("--speed 0", self.relay_exe, ["--replay", bad_row, "--speed", "0", target],
             "--speed '0': want a number above 0"),
            ("kdk-sim --replay, a missing recording", self.sim_exe, ["--replay", self.path("missing.csv")],
             "missing.csv: cannot open"),
            ("kdk-sim --replay, a bad row", self.sim_exe, ["--replay", bad_row], "bad.csv: line 3: "),
            ("kdk-sim --convert, a row that maps to no state", self.sim_exe, ["--convert", unmappable],
             "unmappable.csv: line 3: expected the snapshot's bundle of 18 /EXP/ messages"),
        ]
        if not self.wine:
            cases.append(("a full file system", self.relay_exe,
                          ["--listen", "127.0.0.1:0", "--record", "/dev/full", "--force"],
                          "--record /dev/full: cannot write: No space left on device"))
        for what, exe, args, message in cases:
            self.refused(what, exe, args, message)
        with open(exists) as f:
            if f.read() != "keep me\n":
                raise RelayFailure("the existing file was changed")

    def start_relay(self, args):
        relay = Relay(self.wine + [self.relay_exe] + args, timeout=START_TIMEOUT)
        self.started.append(relay)
        return relay

    def receiver(self):
        r = Receiver("127.0.0.1")
        self.receivers.append(r)
        return r

    def record(self, csv):
        forwarded = self.receiver()
        relay = self.start_relay(["--listen", "127.0.0.1:0", "--record", csv, forwarded.target])
        sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sent = []

        def send(datagrams):
            for d in datagrams:
                sender.sendto(d, ("127.0.0.1", relay.port))
                sent.append(d)

        first = program_like()
        send(first)
        compare_streams("forwarded while recording", forwarded.receive(len(first), 10), first)
        # Rows reach the file within a second while the relay runs.
        deadline = time.monotonic() + 1.5
        while time.monotonic() < deadline and open(csv).read().count("\n") < 2 + 19 * len(EDGES):
            time.sleep(0.05)
        rows = open(csv).read().count("\n") - 2
        if rows != 19 * len(EDGES):
            raise RelayFailure("after 1.5 s the file holds %d rows, expected %d" % (rows, 19 * len(EDGES)))
        print("forwarded while recording; %d rows in the file within a second" % rows)

        rest = [osc_string("/text") + osc_string(",s") + osc_string('say "hi", #1\nbye'), b"not osc\xff", b""]
        rest += [struct.pack(">I", n) + bytes(60) for n in range(2000)]
        for n, d in enumerate(rest):
            send([d])
            if n % 100 == 99:  # at a pace that no socket buffer drops
                forwarded.receive(100, 10)
        forwarded.receive(len(rest) % 100, 10)
        relay.process.send_signal(signal.SIGINT)  # wine passes it on as Ctrl-C
        status = relay.process.wait(10)
        if status != 0:
            raise RelayFailure("the relay exited with status %d: %s" % (status, "\n".join(relay.stderr())))
        with open(csv, encoding="utf-8") as f:
            lines = f.read().splitlines()
        if not (lines[0].startswith("# quillory-relay ") and " recording, started " in lines[0]
                and lines[0].endswith("Z") and lines[1] == "t,datagram,timetag,address,types,value"):
            raise RelayFailure("the file does not start with its comment and header row: %r" % lines[:2])
        if not (lines[-1].startswith("# stopped at ")
                                  and lines[-1].endswith(" s; 0 datagrams not recorded")):
            raise RelayFailure("the file does not end with its last line: %r" % lines[-1])
        print("recorded %d datagrams; the file: %s ... %s" % (len(sent), lines[0], lines[-1]))
        return sent

    def replay(self, csv, sent):
        a, b = self.receiver(), self.receiver()
        start = time.monotonic()
        relay = subprocess.Popen(self.wine + [self.relay_exe, "--replay", csv, a.target, b.target],
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            line = first_line(relay, START_TIMEOUT)
            if not line.startswith("quillory-relay: replaying %s, %d datagrams over " % (csv, len(sent))):
                raise RelayFailure("the replay started with %r" % line)
            for name, r in (("receiver 1", a), ("receiver 2", b)):
                compare_streams("replay to " + name, r.receive(len(sent), 30), sent)
            status = relay.wait(30)
        finally:
            if relay.poll() is None:
                relay.kill()
                relay.wait()
            relay.stdout.close()
            relay.stderr.close()
        if status != 0:
            raise RelayFailure("the replay exited with status %d" % status)
        print("replayed to two receivers, byte for byte and in order, and ended by itself (%.1f s)"
              % (time.monotonic() - start))

        # Round after round with --loop, faster with --speed, until stopped.
        short = self.path("short.csv")
        with open(short, "w") as f:
            f.write("t,datagram,timetag,address,types,value\n0.0,1,,/a,i,1\n0.1,2,,/a,i,2\n0.2,3,,/a,i,3\n")
        r = self.receiver()
        looping = subprocess.Popen(self.wine + [self.relay_exe, "--replay", short, "--loop", "--speed", "20",
                                                "--quiet", r.target],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            got = r.receive(9, 30)
        finally:
            looping.terminate()
            looping.wait(10)
            looping.stderr.close()
        want = [osc_string("/a") + osc_string(",i") + struct.pack(">i", n % 3 + 1) for n in range(9)]
        compare_streams("--loop", got, want)
        print("--loop --speed 20: three rounds, in order")

    def slow_disk(self):
        """A recording on a pipe that nobody reads: forwarding goes on, rows are dropped and counted."""
        fifo = self.path("slow.fifo")
        os.mkfifo(fifo)
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)  # so the relay's open does not wait
        forwarded = self.receiver()
        relay = self.start_relay(["--listen", "127.0.0.1:0", "--record", fifo, "--force", forwarded.target])
        sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        big = bytes(60000)
        count = 600  # 36 MB: more than the recorder's queue and the pipe
        for n in range(count):
            sender.sendto(struct.pack(">I", n) + big, ("127.0.0.1", relay.port))
            if n % 20 == 19:
                got = forwarded.receive(20, 10)
                if len(got) != 20:
                    raise RelayFailure("forwarding stalled at datagram %d while the disk did not keep up" % n)
        # Now read the pipe, so that the file can be closed.
        os.set_blocking(reader, True)
        data = []
        drain = threading.Thread(target=lambda: data.extend(iter(lambda: os.read(reader, 1 << 16), b"")))
        drain.start()
        status = relay.stop(grace=20)
        drain.join(20)
        os.close(reader)
        err = relay.stderr()
        last = err[-1] if err else ""
        text = b"".join(data).decode()
        footer = text.splitlines()[-1] if text else ""
        lost = int(last.split(" not recorded")[0].rsplit(", ", 1)[1]) if " not recorded" in last else 0
        if status != 0 or lost == 0 or ("; %d datagrams not recorded" % lost) not in footer \
                or "to %s: %d out" % (forwarded.target, count) not in last:
            raise RelayFailure("slow disk: status %d, last status %r, footer %r" % (status, last, footer))
        print("a disk that does not keep up: all %d forwarded, %d not recorded and counted: %s"
              % (count, lost, last))

    def disk_fills(self):
        """A disk that fills while the relay records (a small tmpfs of its own):
        said once, forwarding goes on, and the exit status is 2."""
        if os.geteuid() != 0 or subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode:
            print("skipped a disk that fills: mounting a small tmpfs needs root and unshare -m")
            return
        small = self.path("small")
        os.mkdir(small)
        forwarded = self.receiver()
        # The file is copied out of the namespace when the relay has ended.
        keep = self.path("full-kept.csv")
        script = ('small=$0 keep=$1; shift; mount -t tmpfs -o size=256k tmpfs "$small" || exit 1; '
                  '"$@" & pid=$!; trap \'kill -TERM $pid\' INT TERM; '
                  'while wait $pid; status=$?; kill -0 $pid 2>/dev/null; do :; done; '
                  'cp "$small/full.csv" "$keep"; exit $status')
        relay = Relay(["unshare", "-m", "sh", "-c", script, small, keep, self.relay_exe, "--listen", "127.0.0.1:0",
                       "--record", os.path.join(small, "full.csv"), forwarded.target], timeout=START_TIMEOUT)
        self.started.append(relay)
        sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        datagram = bytes(range(256)) * 8  # not OSC: 4 KB of hex a row
        said = "quillory-relay: recording %s: cannot write: No space left on device" % os.path.join(small, "full.csv")
        for n in range(300):
            sender.sendto(datagram, ("127.0.0.1", relay.port))
            if n % 20 == 19 and len(forwarded.receive(20, 10)) != 20:
                raise RelayFailure("forwarding stalled at datagram %d while the disk filled" % n)
            if n == 199:
                deadline = time.monotonic() + 2
                while time.monotonic() < deadline and not any(l.startswith(said) for l in relay.stderr()):
                    time.sleep(0.05)
        relay.process.send_signal(signal.SIGINT)
        status = relay.process.wait(10)
        err = relay.stderr()
        if status != 2 or sum(1 for l in err if l.startswith(said)) != 1 or "300 in" not in err[-1] \
                or "not recorded" not in err[-1] or "out" not in err[-1].rsplit(";", 1)[-1]:
            raise RelayFailure("a disk that fills: status %d, stderr:\n%s" % (status, "\n".join(err)))
        # What the file kept is whole, and it says how much it lacks.
        with open(keep) as f:
            lines = f.read().splitlines()
        kept = sum(1 for l in lines if l[:1].isdigit())
        if not lines[-1].startswith("# stopped at ") or not lines[-1].endswith(" %d datagrams not recorded" % (300 - kept)):
            raise RelayFailure("a disk that fills: the file ends with %r after %d rows" % (lines[-1][:200], kept))
        replay = self.run(self.relay_exe, "--replay", keep, "127.0.0.1:9")
        if replay.returncode != 0:
            raise RelayFailure("a disk that fills: the file does not replay: %s" % replay.stderr.decode())
        print("a disk that fills: said once, all 300 forwarded, status 2, %d whole rows kept: %s" % (kept, err[-1]))

    def convert(self, csv):
        result = self.run(self.sim_exe, "--convert", csv)
        text = result.stdout.decode().replace("\r", "")
        if result.returncode != 0 or "# %d snapshots of " % len(EDGES) not in text or EXPECTED_SCRIPT not in text:
            raise RelayFailure("kdk-sim --convert: status %d, output:\n%s%s"
                               % (result.returncode, text[:2000], result.stderr.decode()))
        print("kdk-sim --convert: %s" % text.splitlines()[2])

    def serve(self, csv):
        """kdk-sim --replay to a client speaking the engine protocol by hand."""
        sim = subprocess.Popen(self.wine + [self.sim_exe, "--port", "0", "--replay", csv],
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            line = first_line(sim, START_TIMEOUT)
            port = int(line.rpartition(":")[2])
            with socket.create_connection(("127.0.0.1", port), timeout=10) as link:
                link.sendall(b"KDK-ENGINE 1\n")
                linked = time.monotonic()
                text, lines = b"", []
                while len(lines) < 2 + len(EDGES):
                    chunk = link.recv(65536)
                    if not chunk:
                        break
                    text += chunk
                    *done, text = text.split(b"\n")
                    lines += [(time.monotonic() - linked, d.decode().rstrip("\r")) for d in done]
        finally:
            sim.terminate()
            sim.wait(10)
            sim.stdout.close()
        states = [(t, l) for t, l in lines if l.startswith("state ")]
        if [l for _, l in lines[1:2]] != ["connected user=0"] or len(states) != len(EDGES) \
                or " eyelidLeft=-0 " not in states[0][1] or states[0][0] < 0.45:
            raise RelayFailure("kdk-sim --replay sent: %r" % lines)
        print("kdk-sim --replay: a connected headset, then %d states from %.3f s after the link"
              % (len(states), states[0][0]))

    def main(self):
        self.bad_input()
        snapshots = self.path("snapshots.csv")
        sent = self.record(self.path("session.csv"))
        self.replay(self.path("session.csv"), sent)
        # The program-like part alone, for kdk-sim.
        with open(self.path("session.csv")) as f, open(snapshots, "w") as out:
            for line in f:
                if line[0].isdigit() and int(line.split(",")[1]) > 2 * len(EDGES):
                    break
                out.write(line)
        self.convert(snapshots)
        self.serve(snapshots)
        if not self.wine:
            self.slow_disk()
            self.disk_fills()

    def cleanup(self):
        for relay in self.started:
            relay.kill()
        for r in self.receivers:
            r.close()
        self.tmp.cleanup()


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    check = Check(sys.argv[1], sys.argv[2], sys.argv[3:])
    try:
        check.main()
        print("PASS")
        return 0
    except (RelayFailure, subprocess.TimeoutExpired, OSError) as e:
        print("FAIL:", e, file=sys.stderr)
        for relay in check.started:
            print("relay's stderr:\n" + "\n".join(relay.stderr()), file=sys.stderr)
        return 1
    finally:
        check.cleanup()


if __name__ == "__main__":
    sys.exit(main())
