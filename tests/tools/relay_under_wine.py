#!/usr/bin/env python3
"""quillory-relay.exe under wine forwards to Linux receivers, byte for byte.

Starts RELAY_EXE through WINE_CMD (for example /usr/lib/wine/wine64) on
127.0.0.1 with a free port, sending to two receivers of this Linux process
(127.0.0.1 and, by name, localhost) and to a port where nothing listens.
Sends datagrams of every size class, from empty to 65507 bytes, with every
byte value, OSC bundles like the program's among them, then a burst of 500
back to back; each receiver must get all of them unchanged and in order, and
the refusing target may be reported once at most. Last, a listening port
that a Linux socket holds must give status 2 and say so, and so must a
target that is this machine on the relay's own port, in several spellings
(an interface's address among them, as the system lists its interfaces),
and the same target written twice. The wine prefix and
WINEDEBUG come from the environment, as for any wine command.

With no WINE_CMD the relay is run directly: the same checks for a Linux build.

Usage: relay_under_wine.py RELAY_EXE [WINE_CMD...]
Exit status 0 passed, 1 failed.
"""

import fcntl
import os
import socket
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from relay_support import Receiver, Relay, RelayFailure, closed_port, compare_streams, refusals_reported  # noqa: E402

# A fresh prefix's first start takes a while.
START_TIMEOUT = 120


def osc_string(text):
    data = text.encode() + b"\0"
    return data + b"\0" * (-len(data) % 4)


def datagrams():
    cog = b"#bundle\0" + (1).to_bytes(8, "big")
    message = osc_string("/COG/PUSH") + osc_string(",f") + bytes.fromhex("3f000000")
    cog += len(message).to_bytes(4, "big") + message
    out = [cog, bytes(range(256)), b"", b"\0", b"\xff" * 3]
    for size in (504, 1472, 1473, 9000, 65507):
        out.append(bytes((i * 7 + size) & 0xFF for i in range(size)))
    return out


def interface_address():
    """An IPv4 address of one of this machine's interfaces other than loopback, or None."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        for _, name in socket.if_nameindex():
            try:
                request = struct.pack("256s", name.encode()[:15])
                address = socket.inet_ntoa(fcntl.ioctl(s.fileno(), 0x8915, request)[20:24])  # SIOCGIFADDR
            except OSError:
                continue
            if not address.startswith("127."):
                return address
    return None


def refused(command, expected):
    """Runs the relay, which must give status 2 with `expected` in its message."""
    run = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=START_TIMEOUT)
    err = run.stderr.decode(errors="replace").strip()
    if run.returncode != 2 or expected not in err:
        raise RelayFailure("%s: status %d, %r" % (" ".join(command[-3:]), run.returncode, err))


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    exe, wine = sys.argv[1], sys.argv[2:]
    receivers, relay = [], None
    try:
        receivers = [Receiver("127.0.0.1"), Receiver("127.0.0.1")]
        refusing = "127.0.0.1:%d" % closed_port()
        targets = [receivers[0].target, "localhost:%d" % receivers[1].port, refusing]
        relay = Relay(wine + [exe, "--listen", "127.0.0.1:0", "--quiet"] + targets, timeout=START_TIMEOUT)
        print("relay listening on %s:%d, sending to %s" % (relay.host, relay.port, ", ".join(targets)))

        sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        # One at a time first: each must arrive whole before the next is sent.
        singles = datagrams()
        for n, d in enumerate(singles):
            sender.sendto(d, ("127.0.0.1", relay.port))
            for name, r in zip(targets, receivers):
                compare_streams("%s, datagram %d (%d bytes)" % (name, n, len(d)), r.receive(1, 10), [d])
        print("%d datagrams of 0 to 65507 bytes forwarded one by one, byte for byte, to both receivers"
              % len(singles))

        burst = [n.to_bytes(4, "big") + bytes(60) for n in range(500)]
        for d in burst:
            sender.sendto(d, ("127.0.0.1", relay.port))
        for name, r in zip(targets, receivers):
            compare_streams(name + ", burst", r.receive(len(burst), 20), burst)
        print("a burst of %d datagrams forwarded in order, none lost" % len(burst))
        sender.close()

        reported = refusals_reported(relay.stderr(), refusing)
        if reported > 1:
            raise RelayFailure("the refusing target was reported %d times:\n%s"
                               % (reported, "\n".join(relay.stderr())))
        print("the refusing target held up nothing and was reported %s" % ("once" if reported else "not at all"))

        # The listening port of a Linux receiver is taken: a clear refusal, status 2.
        busy = subprocess.run(wine + [exe, "--listen", "127.0.0.1:%d" % receivers[0].port, "127.0.0.1:9"],
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=START_TIMEOUT)
        err = busy.stderr.decode(errors="replace").strip()
        if busy.returncode != 2 or "cannot listen on 127.0.0.1:%d" % receivers[0].port not in err:
            raise RelayFailure("on a port in use the relay exited with status %d: %s" % (busy.returncode, err))
        print("a listening port in use: status 2, %r" % err)

        port = closed_port()
        listen = ["--listen", "127.0.0.1:%d" % port]
        selves = ["0.0.0.0", "[::]", "127.0.0.2", "[::ffff:127.0.0.1]"]
        if interface_address():
            selves.append(interface_address())
        for host in selves:
            refused(wine + [exe] + listen + ["%s:%d" % (host, port)], "is this machine on the relay's own port")
        refused(wine + [exe] + listen + ["127.0.0.1:9", "[::ffff:127.0.0.1]:9"], "are the same address")
        print("this machine on the relay's own port (%s) and a duplicate: status 2" % ", ".join(selves))
        print("PASS")
        return 0
    except RelayFailure as e:
        print("FAIL:", e, file=sys.stderr)
        if relay is not None:
            print("relay's stderr:\n" + "\n".join(relay.stderr()), file=sys.stderr)
        return 1
    finally:
        if relay is not None:
            relay.kill()
        for r in receivers:
            r.close()


if __name__ == "__main__":
    sys.exit(main())
