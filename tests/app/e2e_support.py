"""Helpers for driving the real quillory binary on a private X display.

Standard library only: Xvfb and xdotool do the X work, except for the two
things xdotool cannot do (ask a window to close, read its pixels), which go
through libX11 with ctypes.
"""

import ctypes
import ctypes.util
import os
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import threading
import time
import xml.etree.ElementTree as ElementTree
import zlib

SKIP = 77  # CTest's SKIP_RETURN_CODE for this suite

TITLE = "Quillory 3.5.1.0"  # the main window's title


class Failure(Exception):
    pass


class Skip(Exception):
    pass


def run_driver(body, needs_x=False):
    """A driver's main after its arguments: runs body() and gives the exit status.

    0 PASS, 1 FAIL, 77 skipped (body raised Skip, or needs_x and Xvfb, xdotool
    or libX11 are missing). A CTest time-out terminates the driver: SIGTERM
    becomes an exit, so that body's clean-up still stops what it started.
    """
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    try:
        if needs_x:
            missing = missing_tools("Xvfb", "xdotool")
            if missing or libx11() is None:
                raise Skip("needs Xvfb, xdotool and libX11 (missing: %s)" % " ".join(missing or ["libX11"]))
        body()
    except Skip as e:
        print("skipped:", e)
        return SKIP
    except Failure as e:
        print("FAIL:", e, file=sys.stderr)
        return 1
    print("PASS")
    return 0


def clean_env(**extra):
    """This environment in the C locale, without a display, a chosen Qt platform or an
    engine script; extra is added on top."""
    env = dict(os.environ, LC_ALL="C")
    for name in ("QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY", "KDK_SCRIPT"):
        env.pop(name, None)
    env.update(extra)
    return env


def wait_for(predicate, timeout, what, interval=0.02):
    """Polls predicate until it returns something truthy; fails after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        result = predicate()
        if result:
            return result
        if time.monotonic() >= deadline:
            raise Failure("timed out after %.0f s waiting for %s" % (timeout, what))
        time.sleep(interval)


def missing_tools(*names):
    return [n for n in names if shutil.which(n) is None]


# ---- the form ---------------------------------------------------------------

class Form:
    """Geometry and combo items of the window's form, read from the .ui file."""

    def __init__(self, path):
        root = ElementTree.parse(path).getroot()
        self._widgets = {w.get("name"): w for w in root.iter("widget")}

    def center(self, name):
        """Centre of a direct child of the central widget, in window coordinates."""
        rect = self._widgets[name].find("./property[@name='geometry']/rect")
        x, y, w, h = (int(rect.find(k).text) for k in ("x", "y", "width", "height"))
        return x + w // 2, y + h // 2

    def items(self, name):
        return [i.find("./property[@name='text']/string").text for i in self._widgets[name].findall("item")]


# ---- X display --------------------------------------------------------------

class XServer:
    """An Xvfb on a free display number of its own; dpi sets its screen's size in mm.

    The number is named rather than left to -displayfd's search: that search
    probes from :0 in its own network namespace, where every abstract socket
    is free, and takes over the socket file of a server that another
    namespace runs on the same number. A named number is claimed through its
    lock file first, which every namespace shares; a taken one makes Xvfb
    exit, and the next is tried.
    """

    def __init__(self, dpi=None, screen="1024x768x24"):
        # The window is scaled by dpi/96, the form's coordinates are not.
        self.scale = (dpi or 96) / 96
        extra = ["-dpi", str(dpi)] if dpi else []
        first = 1000 + os.getpid() % 20000
        for number in range(first, first + 50):
            if self._start(number, screen, extra):
                self.display = ":%d" % number
                return
        raise Failure("no free X display number from :%d to :%d" % (first, first + 49))

    def _start(self, number, screen, extra):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", ":%d" % number, "-displayfd", str(write_end), "-screen", "0", screen, *extra,
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        try:
            reported = b""
            deadline = time.monotonic() + 20
            while not reported.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([read_end], [], [], left)[0]:
                    raise Failure("Xvfb did not report display :%d within 20 s" % number)
                chunk = os.read(read_end, 16)
                if not chunk:
                    self.process.wait()
                    return False  # taken
                reported += chunk
        except BaseException:
            self.stop()
            raise
        finally:
            os.close(read_end)
        return True

    def stop(self):
        stop_process(self.process)

    def xdotool(self, *args, check=True):
        result = subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=self.display),
                                capture_output=True, text=True, timeout=20)
        if check and result.returncode != 0:
            raise Failure("xdotool %s failed: %s" % (" ".join(args), result.stderr.strip()))
        return result.stdout

    def windows_of(self, pid):
        """Mapped windows that carry the process id, top-levels and popups alike."""
        out = self.xdotool("search", "--onlyvisible", "--pid", str(pid), check=False)
        return [int(w) for w in out.split()]

    def window_name(self, window):
        return self.xdotool("getwindowname", str(window), check=False).strip()

    def click(self, window, x, y):
        x, y = round(x * self.scale), round(y * self.scale)
        self.xdotool("mousemove", "--window", str(window), str(x), str(y), "click", "1")

    def window_size(self, window):
        out = self.xdotool("getwindowgeometry", "--shell", str(window))
        values = dict(line.split("=", 1) for line in out.split())
        return int(values["WIDTH"]), int(values["HEIGHT"])

    def keys(self, *keys):
        self.xdotool("key", *keys)

    def close_window(self, window):
        """Asks the window to close as a window manager would (WM_DELETE_WINDOW)."""
        with _Display(self.display) as x:
            x.send_delete(window)

    def save_png(self, window, path):
        with _Display(self.display) as x:
            x.save_png(window, path)


def first_line(process, timeout):
    """The first line a started process writes to its stdout pipe, stripped.
    TimeoutError when none comes within timeout seconds, EOFError when the
    process closes its output first."""
    fd = process.stdout.fileno()
    data = b""
    deadline = time.monotonic() + timeout
    while not data.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            raise TimeoutError()
        chunk = os.read(fd, 256)
        if not chunk:
            raise EOFError()
        data += chunk
    return data.decode().strip()


def stop_process(process, grace=5):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(grace)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class QuilloryWindow:
    """The main window of a started quillory on an X server, driven by clicks on
    the form's widgets."""

    def __init__(self, x, form, process, timeout=30):
        self.x, self.form, self.process = x, form, process
        self.window = wait_for(lambda: self.alive() and self.find(), timeout, "the window '%s'" % TITLE)

    def alive(self):
        if self.process.poll() is not None:
            err = self.process.stderr.read().decode(errors="replace") if self.process.stderr else ""
            raise Failure("quillory exited early with status %d%s" % (self.process.returncode,
                                                                      ": " + err if err else ""))
        return True

    def find(self):
        for w in self.x.windows_of(self.process.pid):
            if self.x.window_name(w) == TITLE:
                return w
        return None

    def others(self):
        """The process's other windows: popups, boxes."""
        return [w for w in self.x.windows_of(self.process.pid) if w != self.window]

    def click(self, name):
        self.x.click(self.window, *self.form.center(name))

    def choose_profile(self, item):
        """Picks the profile in the list (open it, step down, accept); the first one is already chosen."""
        steps = self.form.items("kavoriCombo").index(item)
        if steps == 0:
            return
        self.click("kavoriCombo")
        wait_for(lambda: self.alive() and self.others(), 10, "the profile list to open")
        self.x.keys(*(["Down"] * steps), "Return")
        wait_for(lambda: self.alive() and not self.others(), 10, "the profile list to close")

    def type_into(self, field, text):
        """Clicks the field, selects what it holds and types over it."""
        self.click(field)
        self.x.keys("ctrl+a")
        self.x.xdotool("type", "--delay", "10", text)

    def close(self, limit=30):
        """Closes the window as a window manager would; quillory must then exit
        with status 0 within limit seconds."""
        start = time.monotonic()
        self.x.close_window(self.window)
        try:
            status = self.process.wait(max(limit, 30))
        except subprocess.TimeoutExpired:
            raise Failure("quillory did not exit within 30 s of its window being closed")
        took = time.monotonic() - start
        print("-- closed: status %d after %.3f s" % (status, took), flush=True)
        if status != 0:
            err = self.process.stderr.read().decode(errors="replace") if self.process.stderr else ""
            raise Failure("quillory exited with status %d%s" % (status, ": " + err if err else ""))
        if took > limit:
            raise Failure("the process took %.2f s to end (limit %.1f s)" % (took, limit))


# ---- libX11 via ctypes ------------------------------------------------------

class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


class _Image(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong)]


class _WindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("pad", ctypes.c_byte * 256)]


def libx11():
    name = ctypes.util.find_library("X11") or "libX11.so.6"
    try:
        return ctypes.CDLL(name)
    except OSError:
        return None


class _Display:
    def __init__(self, display):
        self.x = libx11()
        if self.x is None:
            raise Failure("libX11 is not available")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XInternAtom.restype = ctypes.c_ulong
        self.x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                      ctypes.POINTER(_Event)]
        self.x.XFlush.argtypes = [ctypes.c_void_p]
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(_WindowAttributes)]
        self.x.XGetImage.restype = ctypes.POINTER(_Image)
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                     ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.dpy = self.x.XOpenDisplay(display.encode())
        if not self.dpy:
            raise Failure("cannot open X display %s" % display)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.x.XCloseDisplay(self.dpy)

    def send_delete(self, window):
        event = _Event()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window
        event.xclient.message_type = self.x.XInternAtom(self.dpy, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = self.x.XInternAtom(self.dpy, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        if not self.x.XSendEvent(self.dpy, window, 0, 0, ctypes.byref(event)):
            raise Failure("could not send WM_DELETE_WINDOW")
        self.x.XSync(self.dpy, 0)

    def rgb_rows(self, window):
        """(width, height, rows of RGB bytes) of what the window shows."""
        attributes = _WindowAttributes()
        if not self.x.XGetWindowAttributes(self.dpy, window, ctypes.byref(attributes)):
            raise Failure("no such window %d" % window)
        w, h = attributes.width, attributes.height
        image = self.x.XGetImage(self.dpy, window, 0, 0, w, h, 0xFFFFFFFF, 2)  # ZPixmap
        if not image or image.contents.bits_per_pixel != 32:
            raise Failure("cannot read the window's pixels")
        img = image.contents
        raw = ctypes.string_at(img.data, img.bytes_per_line * h)
        rows = []
        for y in range(h):
            line = raw[y * img.bytes_per_line: y * img.bytes_per_line + 4 * w]
            rgb = bytearray(3 * w)
            rgb[0::3], rgb[1::3], rgb[2::3] = line[2::4], line[1::4], line[0::4]  # BGRX
            rows.append(bytes(rgb))
        return w, h, rows

    def save_png(self, window, path):
        w, h, rows = self.rgb_rows(window)
        write_png(path, w, h, b"".join(b"\0" + row for row in rows))  # filter type 0 per row


def write_png(path, width, height, filtered_rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(filtered_rows, 9)))
        f.write(chunk(b"IEND", b""))


# ---- OSC --------------------------------------------------------------------

def osc_string(text):
    data = text.encode() + b"\0"
    return data + b"\0" * (-len(data) % 4)


def osc_bundle(messages):
    """An immediate bundle of (address, float32 bits) messages, as bytes."""
    out = b"#bundle\0" + struct.pack(">Q", 1)
    for address, bits in messages:
        message = osc_string(address) + b",f\0\0" + struct.pack(">I", bits)
        out += struct.pack(">i", len(message)) + message
    return out


def parse_bundle(data, any_time=False):
    """[(address, float32 bits)] of an immediate bundle (with any_time, of any time tag)
    of ",f" messages; raises on anything else."""
    if data[:8] != b"#bundle\0" or (struct.unpack(">Q", data[8:16])[0] != 1 and not any_time):
        raise Failure("not an immediate bundle: %r" % data[:24])
    out, pos = [], 16
    while pos < len(data):
        (size,) = struct.unpack(">i", data[pos:pos + 4])
        message = data[pos + 4:pos + 4 + size]
        pos += 4 + size
        end = message.index(b"\0")
        tags = (end + 4) & ~3
        if message[tags:tags + 4] != b",f\0\0" or len(message) != tags + 8:
            raise Failure("not a single-float message: %r" % message)
        out.append((message[:end].decode(), struct.unpack(">I", message[tags + 4:])[0]))
    return out


def float_bits(value):
    return struct.unpack(">I", struct.pack(">f", value))[0]


def bits_float(bits):
    return struct.unpack(">f", struct.pack(">I", bits))[0]


class OscReceiver:
    def __init__(self, host="127.0.0.1", port=7400):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            self.sock.bind((host, port))
        except OSError as e:
            self.sock.close()
            raise Failure("cannot listen on %s:%d: %s" % (host, port, e))

    def receive(self, count, timeout):
        out = []
        deadline = time.monotonic() + timeout
        while len(out) < count:
            left = deadline - time.monotonic()
            if left <= 0:
                break
            self.sock.settimeout(left)
            try:
                out.append(self.sock.recv(65536))
            except socket.timeout:
                break
        return out

    def drain(self):
        self.sock.setblocking(False)
        out = []
        try:
            while True:
                out.append(self.sock.recv(65536))
        except BlockingIOError:
            pass
        return out

    def close(self):
        self.sock.close()


# ---- engine simulator -------------------------------------------------------

class FloodHost(threading.Thread):
    """Accepts one client on 127.0.0.1:port (0: any free port, then in .port) and
    sends valid state lines as fast as it reads; notes when the client hangs up."""

    def __init__(self, port=3008):
        super().__init__(daemon=True)
        self.server = socket.socket()
        self.server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.server.bind(("127.0.0.1", port))
        self.server.listen(1)
        self.port = self.server.getsockname()[1]
        self.closed_at = None
        self.sent = 0
        self.linked = threading.Event()
        self.start()

    def run(self):
        try:
            client, _ = self.server.accept()
        except OSError:
            return
        client.recv(256)
        chunk = b"".join(b"state action=2 blink=%d actionPower=0.%d\n" % (i % 2, i) for i in range(1000))
        try:
            client.sendall(b"KDK-ENGINE 1 OK flood\n")
            self.linked.set()
            while True:
                client.sendall(chunk)
                self.sent += 1000
        except OSError:
            self.closed_at = time.monotonic()
        client.close()

    def stop(self):
        self.server.close()


class Simulator:
    """A kdk-sim playing a script (or with play="--replay", a recording), with its
    client log (--verbose) in a file; wrapper runs it (wine for kdk-sim.exe)."""

    def __init__(self, binary, script, port, log_path, play="--script", wrapper=()):
        self.log_path = log_path
        with open(log_path, "wb") as log:
            self.process = subprocess.Popen([*wrapper, binary, "--port", str(port), play, script, "--verbose"],
                                            stdout=subprocess.PIPE, stderr=log, stdin=subprocess.DEVNULL)
        try:
            line = self._first_line(10)
        except BaseException:
            self.stop()
            raise
        prefix = "kdk-sim: listening on "
        if not line.startswith(prefix):
            self.stop()
            raise Failure("kdk-sim printed %r instead of its address" % line)
        self.host, _, port_text = line[len(prefix):].rpartition(":")
        self.port = int(port_text)

    def _first_line(self, timeout):
        try:
            return first_line(self.process, timeout)
        except TimeoutError:
            raise Failure("kdk-sim did not say where it listens within %.0f s" % timeout)
        except EOFError:
            raise Failure("kdk-sim exited with status %s: %s" % (self.process.wait(), self.log().strip()))

    def log(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode(errors="replace")

    def clients(self, event):
        """Peers named in the log's '<peer> linked' or '<peer> left' lines, in order."""
        suffix = " " + event
        return [line[len("kdk-sim: "):-len(suffix)] for line in self.log().splitlines()
                if line.startswith("kdk-sim: ") and line.endswith(suffix)]

    def stop(self):
        stop_process(self.process)
        self.process.stdout.close()
