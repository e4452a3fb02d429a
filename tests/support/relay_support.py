"""quillory-relay for the drivers that test it: the process (native or under
wine), its receivers, and the checks of what they got. Standard library only.
"""

import os
import select
import socket
import subprocess
import sys
import tempfile
import time

# The end-to-end helpers live with the program's drivers.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app"))
from e2e_support import first_line  # noqa: E402

PREFIX = "quillory-relay: "


class RelayFailure(Exception):
    pass


class Receiver:
    """A UDP socket on host, an IPv4 or IPv6 address, and a free port unless one is given."""

    def __init__(self, host, port=0):
        family = socket.AF_INET6 if ":" in host else socket.AF_INET
        self.sock = socket.socket(family, socket.SOCK_DGRAM)
        try:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
            self.sock.bind((host, port))
        except OSError as e:
            self.sock.close()
            raise RelayFailure("cannot listen on %s: %s" % (host, e))
        self.port = self.sock.getsockname()[1]
        self.target = ("[%s]:%d" if family == socket.AF_INET6 else "%s:%d") % (host, self.port)

    def receive(self, count, timeout, timed=False):
        """Datagrams until count have come or timeout seconds have passed; with
        timed, (arrival time on time.monotonic(), datagram) pairs."""
        out = []
        deadline = time.monotonic() + timeout
        while len(out) < count:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.sock], [], [], left)[0]:
                break
            data = self.sock.recv(65536)
            out.append((time.monotonic(), data) if timed else data)
        return out

    def close(self):
        self.sock.close()


def closed_port():
    """A port of 127.0.0.1 on which nothing listens, so datagrams there are refused."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Relay:
    """The relay started by command (a list), once it says where it listens."""

    def __init__(self, command, timeout=10):
        self.command = command
        self.err = tempfile.TemporaryFile()
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=self.err,
                                        stdin=subprocess.DEVNULL)
        try:
            line = self._first_line(timeout)
            words = "listening on "
            if not line.startswith(PREFIX + words):
                raise RelayFailure("the relay printed %r instead of where it listens" % line)
            self.host, _, port = line[len(PREFIX + words):].rpartition(":")
            self.port = int(port)
        except BaseException:
            self.kill()
            raise

    def _first_line(self, timeout):
        try:
            return first_line(self.process, timeout)
        except TimeoutError:
            raise RelayFailure("the relay did not say where it listens within %.0f s; stderr: %s"
                               % (timeout, self.stderr()))
        except EOFError:
            raise RelayFailure("the relay exited with status %s: %s" % (self.process.wait(), self.stderr()))

    def stderr(self):
        """What it wrote to standard error so far, as lines (wine's \\r taken off)."""
        self.err.seek(0)
        return [line.rstrip("\r") for line in self.err.read().decode(errors="replace").splitlines()]

    def stop(self, grace=5):
        """Asks it to stop (SIGTERM) and returns its exit status."""
        self.process.terminate()
        try:
            return self.process.wait(grace)
        except subprocess.TimeoutExpired:
            self.kill()
            raise RelayFailure("the relay did not stop within %d s of SIGTERM" % grace)

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()


def compare_streams(name, got, want):
    """Raises unless got is want, datagram for datagram and byte for byte, in order."""
    for n, (g, w) in enumerate(zip(got, want)):
        if g != w:
            raise RelayFailure("%s: datagram %d differs:\n  got      %s\n  expected %s"
                               % (name, n, g[:64].hex(), w[:64].hex()))
    if len(got) != len(want):
        raise RelayFailure("%s: %d datagrams, expected %d" % (name, len(got), len(want)))


def refusals_reported(lines, target):
    """How many stderr lines report an error of target (once is right)."""
    return sum(1 for line in lines if line.startswith("%sto %s: " % (PREFIX, target)))
