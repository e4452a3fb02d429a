#!/usr/bin/env python3
"""Checks the Windows package as a user gets it, under wine on a private X display.

From the unpacked zip:
  - quillory.exe is a windowed (GUI-subsystem) program carrying its manifest
    (asInvoker, Common Controls 6.0.0.0);
  - every DLL that a file of the folder imports is in the folder or is one of
    Windows' own (wine's system folder);
  - the window is titled "Quillory 3.5.1.0", 770x320 and fixed in size;
  - "Vantorium" against the Linux kdk-sim on port 3008, and "Kavori Engine"
    playing KDK_SCRIPT, give the same OSC datagrams on 127.0.0.1:7400 and the
    same diagnostic lines on standard output as the Linux program, byte for
    byte, for the same script;
  - a refused port brings the Abort/Retry box, Abort leaves "Disconnected",
    and closing the window ends the program with status 0.
From the installer: a silent install for the current user, the installed
program's window, and a silent uninstall that leaves nothing behind.

The environment must already name a made wine prefix (WINEPREFIX, as
scripts/windows.sh sets it up).

Usage: check_windows_package.py --zip Z --installer S --linux-quillory BIN
       --kdk-sim BIN --script FILE --form UI [--screenshot PNG]
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "app"))
from e2e_support import (Failure, Form, OscReceiver, Simulator, XServer, stop_process,  # noqa: E402
                         wait_for, _Display)

TITLE = "Quillory 3.5.1.0"
SIZE = (770, 320)
WINE = shutil.which("wine64") or shutil.which("wine") or "/usr/lib/wine/wine64"
WINESERVER = shutil.which("wineserver") or "/usr/lib/wine/wineserver64"
OBJDUMP = "x86_64-w64-mingw32-objdump"
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillory"


def new_wine_session():
    """Ends wine's processes, so that the next start draws on the X display it is given."""
    subprocess.run([WINESERVER, "-k"], stderr=subprocess.DEVNULL)
    subprocess.run([WINESERVER, "-w"])


def step(text):
    print("--", text, flush=True)


def wine_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def unix_path(path):
    """A C: path of the wine prefix as a path here."""
    drive, _, rest = path.partition(":")
    if drive.upper() != "C":
        raise Failure("not on the prefix's C: drive: %s" % path)
    return os.path.join(os.environ["WINEPREFIX"], "drive_c", *[p for p in rest.split("\\") if p])


def system_dlls():
    folder = os.path.join(os.environ["WINEPREFIX"], "drive_c", "windows", "system32")
    return {name.lower() for name in os.listdir(folder)}


# ---- the folder --------------------------------------------------------------

def check_folder(folder):
    exe = os.path.join(folder, "quillory.exe")
    headers = subprocess.run([OBJDUMP, "-p", exe], check=True, capture_output=True, text=True).stdout
    if not re.search(r"^Subsystem\s+00000002", headers, re.M):
        raise Failure("quillory.exe is not a windowed program:\n" +
                      "\n".join(line for line in headers.splitlines() if "Subsystem" in line))
    with open(exe, "rb") as f:
        data = f.read()
    manifest = re.search(rb"<assembly.*?</assembly>", data, re.S)
    if not manifest:
        raise Failure("quillory.exe carries no manifest")
    text = manifest.group(0).decode(errors="replace")
    for needle in ('level="asInvoker"', "Microsoft.Windows.Common-Controls", 'version="6.0.0.0"'):
        if needle not in text:
            raise Failure("the manifest lacks %s:\n%s" % (needle, text))
    step("quillory.exe: GUI subsystem, manifest with asInvoker and Common Controls 6.0.0.0")

    for required in ("quillory.exe", "kdk.dll", "kdk-sim.exe", "quillory-relay.exe", "platforms/qwindows.dll",
                     "styles/qwindowsvistastyle.dll", "README.txt", "LICENSE.txt", "LICENSE.LGPL3.txt",
                     "QT-SOURCE.txt", "examples/scripts/session.kds"):
        if not os.path.isfile(os.path.join(folder, required)):
            raise Failure("the folder lacks %s" % required)

    windows = system_dlls()
    beside = {name.lower() for name in os.listdir(folder)}
    binaries = [os.path.join(base, name) for base, _, names in os.walk(folder)
                for name in names if name.lower().endswith((".exe", ".dll"))]
    own, missing = set(), []
    for binary in binaries:
        out = subprocess.run([OBJDUMP, "-p", binary], check=True, capture_output=True, text=True).stdout
        for dll in re.findall(r"DLL Name: (\S+)", out):
            if dll.lower() in beside:
                own.add(dll.lower())
            elif dll.lower() not in windows:
                missing.append("%s (imported by %s)" % (dll, os.path.relpath(binary, folder)))
    if missing:
        raise Failure("DLLs neither in the folder nor in Windows: " + ", ".join(sorted(missing)))
    step("%d binaries: every imported DLL is in the folder (%s) or in Windows"
         % (len(binaries), ", ".join(sorted(own))))


# ---- one run of a program through the window -----------------------------------

class Program:
    """quillory (Linux) or quillory.exe under wine on an X display, its stdout
    read as it runs; or, by stdout, sent to the null device ("discard"), a pipe
    closed at once ("closed") or a pipe never read ("unread")."""

    def __init__(self, x, command, env, tmp, name, stdout="read"):
        self.x, self.name = x, name
        # Wine's own windows (its desktop, a tray) may stay mapped between runs.
        self.before = set(self.visible())
        self.stderr_path = os.path.join(tmp, name + ".stderr")
        with open(self.stderr_path, "wb") as err:
            self.process = subprocess.Popen(command, env=env, stderr=err, stdin=subprocess.DEVNULL,
                                            stdout=subprocess.DEVNULL if stdout == "discard" else subprocess.PIPE)
        self.stdout = b""
        self.lock = threading.Lock()
        self.reader = None
        if stdout == "closed":
            self.process.stdout.close()
        elif stdout == "read":
            self.reader = threading.Thread(target=self._read, daemon=True)
            self.reader.start()
        self.window = wait_for(lambda: self.alive() and self.find_window(), 60, "the window '%s'" % TITLE)

    def _read(self):
        while True:
            chunk = os.read(self.process.stdout.fileno(), 65536)
            if not chunk:
                return
            with self.lock:
                self.stdout += chunk

    def alive(self):
        if self.process.poll() is not None:
            raise Failure("%s exited early with status %d:\n%s" % (self.name, self.process.returncode, self.err()))
        return True

    def err(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode(errors="replace")

    def visible(self):
        out = self.x.xdotool("search", "--onlyvisible", "--name", ".*", check=False)
        return [int(w) for w in out.split()]

    def find_window(self):
        for w in self.visible():
            if w not in self.before and self.x.window_name(w) == TITLE:
                return w
        return None

    def others(self):
        """Windows the program opened besides its own (a box, a list), not
        counting wine's 1x1 helper windows."""
        return [w for w in self.visible() if w != self.window and w not in self.before
                and self.size(w) not in ((1, 1), None)]

    def size(self, window):
        """The window's size, or None when it went away since it was listed."""
        try:
            return self.x.window_size(window)
        except Failure:
            return None

    def lines(self):
        with self.lock:
            return self.stdout

    def close(self):
        self.x.close_window(self.window)
        try:
            status = self.process.wait(60)
        except subprocess.TimeoutExpired:
            raise Failure("%s did not exit within 60 s of its window being closed" % self.name)
        if self.reader:
            self.reader.join(10)
        if status != 0:
            raise Failure("%s exited with status %d:\n%s" % (self.name, status, self.err()))
        return status

    def stop(self):
        stop_process(self.process)
        if self.reader:
            self.reader.join(10)
        if self.process.stdout:
            self.process.stdout.close()


def fixed_size(x, window):
    """How X is told that the window's size is fixed: equal minimum and maximum
    sizes (Qt on X11), or, under wine, Motif hints without the maximize
    function, which Qt drops on Windows for a window of fixed size (wine keeps
    the resize function and applies the limits itself); None when neither says
    so."""
    out = subprocess.run(["xprop", "-id", str(window)], capture_output=True, text=True,
                         env=dict(os.environ, DISPLAY=x.display)).stdout
    low = re.search(r"minimum size: (\d+) by (\d+)", out)
    high = re.search(r"maximum size: (\d+) by (\d+)", out)
    if low and high and low.groups() == high.groups():
        return "minimum and maximum size %sx%s" % low.groups()
    motif = re.search(r"_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = (\S+), (\S+)", out)
    if motif and int(motif.group(1).rstrip(","), 0) & 1 and not int(motif.group(2).rstrip(","), 0) & 0x11:
        return "no maximize function in its Motif hints (%s)" % motif.group(0).split("= ")[1]
    print(out, file=sys.stderr)
    return None


def stream(x, form, command, env, tmp, name, profile_steps, count):
    """Connects OSC and the headset through the window and collects count datagrams and the stdout."""
    receiver = OscReceiver()
    program = Program(x, command, env, tmp, name)
    try:
        x.click(program.window, *form.center("oscConnectButton"))
        choose_profile(x, form, program, profile_steps)
        x.click(program.window, *form.center("kavoriConnectButton"))
        datagrams = []
        deadline = time.monotonic() + 30
        while len(datagrams) < count and time.monotonic() < deadline:
            datagrams += receiver.receive(count - len(datagrams), 0.25)
            program.alive()
            others = program.others()
            if others:
                raise Failure("%s opened another window (a connection warning?): %s" % (name, ", ".join(
                    "%r %s" % (x.window_name(w), program.size(w)) for w in others)))
        if len(datagrams) != count:
            raise Failure("%s: %d of %d datagrams arrived" % (name, len(datagrams), count))
        lines = count // 2 * 18
        wait_for(lambda: program.alive() and program.lines().count(b"\n") >= lines, 20,
                 "%d diagnostic lines from %s" % (lines, name))
        x.click(program.window, *form.center("kavoriDisconnectButton"))
        program.close()
        datagrams += receiver.drain()
        return program, datagrams, program.lines()
    except BaseException:
        program.stop()
        raise
    finally:
        receiver.close()


def choose_profile(x, form, program, steps):
    if steps == 0:
        return
    x.click(program.window, *form.center("kavoriCombo"))
    wait_for(lambda: program.alive() and program.others(), 20, "the profile list to open")
    x.keys(*(["Down"] * steps), "Return")
    wait_for(lambda: program.alive() and not program.others(), 20, "the profile list to close")


def compare(name, linux, windows):
    (l_datagrams, l_out), (w_datagrams, w_out) = linux, windows
    if l_datagrams != w_datagrams:
        for n, (a, b) in enumerate(zip(l_datagrams, w_datagrams)):
            if a != b:
                raise Failure("%s: datagram %d differs:\n  Linux   %s\n  Windows %s" % (name, n, a.hex(), b.hex()))
        raise Failure("%s: %d datagrams on Linux, %d on Windows" % (name, len(l_datagrams), len(w_datagrams)))
    if l_out != w_out:
        for n, (a, b) in enumerate(zip(l_out.split(b"\n"), w_out.split(b"\n"))):
            if a != b:
                raise Failure("%s: diagnostic line %d differs: Linux %r, Windows %r" % (name, n + 1, a, b))
        raise Failure("%s: %d bytes of diagnostic lines on Linux, %d on Windows" % (name, len(l_out), len(w_out)))
    step("%s: the same %d datagrams and %d diagnostic lines (%d bytes) as the Linux program"
         % (name, len(w_datagrams), w_out.count(b"\n"), len(w_out)))


# ---- reading a label off the screen -------------------------------------------

def grab(x, window):
    """(width, height, rows of RGB bytes) of what the window shows."""
    with _Display(x.display) as d:
        return d.rgb_rows(window)


def ink(image, rect):
    """The text's pixels in a label's rectangle: a mask cropped to where it differs from the background."""
    _, _, rows = image
    x0, y0, w, h = rect
    cells = [[rows[y][3 * x:3 * x + 3] for x in range(x0, x0 + w)] for y in range(y0, y0 + h)]
    # Dark pixels only: anti-aliased edges blend with each label's own background.
    mask = [[sum(cell) < 3 * 96 for cell in row] for row in cells]
    ys = [y for y, row in enumerate(mask) if any(row)]
    xs = [x for x in range(w) if any(row[x] for row in mask)]
    if not ys:
        return ()
    return tuple(tuple(row[min(xs):max(xs) + 1]) for row in mask[min(ys):max(ys) + 1])


def widget_rect(form_path, name):
    """A widget's (x, y, width, height) in the central widget, its parents' offsets added."""
    from xml.etree import ElementTree
    root = ElementTree.parse(form_path).getroot()
    parents = {child: parent for parent in root.iter() for child in parent}
    node = next(w for w in root.iter("widget") if w.get("name") == name)
    x = y = 0
    size = None
    while node is not None and node.get("name") != "centralWidget":
        if node.tag == "widget":
            rect = node.find("./property[@name='geometry']/rect")
            if rect is not None:
                values = [int(rect.find(k).text) for k in ("x", "y", "width", "height")]
                x, y = x + values[0], y + values[1]
                size = size or values[2:]
        node = parents.get(node)
    return x, y, size[0], size[1]


# ---- the checks ---------------------------------------------------------------

def main():
    p = argparse.ArgumentParser()
    p.add_argument("--zip", required=True)
    p.add_argument("--installer", required=True)
    p.add_argument("--linux-quillory", required=True)
    p.add_argument("--kdk-sim", required=True)
    p.add_argument("--script", required=True)
    p.add_argument("--form", required=True)
    p.add_argument("--screenshot")
    args = p.parse_args()
    form = Form(args.form)
    items = form.items("kavoriCombo")

    with tempfile.TemporaryDirectory(prefix="quillory-windows-") as tmp:
        with zipfile.ZipFile(args.zip) as z:
            z.extractall(tmp)
            top = z.namelist()[0].split("/")[0]
        folder = os.path.join(tmp, top)
        check_folder(folder)
        exe = os.path.join(folder, "quillory.exe")

        with open(args.script) as f:
            states = sum(1 for line in f if line.split()[1:2] == ["state"])
        count = 2 * states
        x = XServer()
        new_wine_session()
        sim = None
        try:
            base = {k: v for k, v in os.environ.items()
                    if k not in ("QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "KDK_SCRIPT", "QT_SCALE_FACTOR")}
            base.update(DISPLAY=x.display, LC_ALL="C")
            linux = [args.linux_quillory]
            windows = [WINE, exe]

            # The window.
            program = Program(x, windows, base, tmp, "quillory.exe")
            try:
                size = x.window_size(program.window)
                if size != SIZE:
                    raise Failure("the window is %dx%d, expected %dx%d" % (*size, *SIZE))
                fixed = fixed_size(x, program.window)
                if not fixed:
                    raise Failure("nothing tells X that the window's size is fixed (its properties are above)")
                step("window '%s', %dx%d, fixed: %s" % (TITLE, *size, fixed))
                if args.screenshot:
                    # Once painted: a freshly mapped window reads back black.
                    wait_for(lambda: len({px for row in grab(x, program.window)[2] for px in row}) > 1, 20,
                             "the window to be painted")
                    with _Display(x.display) as d:
                        d.save_png(program.window, args.screenshot)
                    step("screenshot %s" % args.screenshot)
                program.close()
                step("closed: exit status 0")
            except BaseException:
                program.stop()
                raise

            # The network profile against the Linux simulator, then the local engine.
            sim = Simulator(args.kdk_sim, args.script, 3008, os.path.join(tmp, "sim.log"))
            results = {}
            for name, command in (("Linux", linux), ("Windows", windows)):
                _, datagrams, out = stream(x, form, command, base, tmp, name.lower() + "-vantorium",
                                           items.index("Vantorium"), count)
                results[name] = (datagrams, out)
            compare("Vantorium", results["Linux"], results["Windows"])
            for name, command, script in (("Linux", linux, args.script), ("Windows", windows, wine_path(args.script))):
                env = dict(base, KDK_SCRIPT=script)
                _, datagrams, out = stream(x, form, command, env, tmp, name.lower() + "-kavori",
                                           items.index("Kavori Engine"), count)
                results[name] = (datagrams, out)
            compare("Kavori Engine (KDK_SCRIPT)", results["Linux"], results["Windows"])

            # A refused port: Simmora's, where nothing listens.
            refused(x, form, args.form, windows, base, tmp, items.index("Simmora"))
        finally:
            if sim:
                sim.stop()
            x.stop()

        installer(args.installer, folder, tmp)
    print("PASS")
    return 0


def refused(x, form, form_path, command, env, tmp, steps):
    program = Program(x, command, env, tmp, "quillory.exe-refused")
    try:
        x.click(program.window, *form.center("oscConnectButton"))
        x.click(program.window, *form.center("oscDisconnectButton"))
        choose_profile(x, form, program, steps)
        x.click(program.window, *form.center("kavoriConnectButton"))
        box = wait_for(lambda: program.alive() and program.others(), 30, "the Abort/Retry box")[0]
        step("a refused port brings a box: %r, %s" % (x.window_name(box), program.size(box)))
        x.xdotool("windowfocus", "--sync", str(box), check=False)
        x.keys("Escape")
        wait_for(lambda: program.alive() and not program.others(), 20, "the box to close after Abort")
        # Both status labels now read "Disconnected" in the same font: the
        # headset's ink must be the OSC label's.
        time.sleep(0.5)
        image = grab(x, program.window)
        status = ink(image, widget_rect(form_path, "kavoriConnectionStatusLabel"))
        osc = ink(image, widget_rect(form_path, "OSCConnectedLabel"))
        if not status or status != osc:
            raise Failure("after Abort the headset's status does not read as the OSC label's \"Disconnected\"")
        step("Abort leaves \"Disconnected\"")
        program.close()
        step("closed after Abort: exit status 0")
    except BaseException:
        program.stop()
        raise


def installer(setup, folder, tmp):
    def wine(*command):
        result = subprocess.run([WINE, *command], capture_output=True, text=True, timeout=300,
                                stdin=subprocess.DEVNULL)
        subprocess.run([WINESERVER, "-w"], timeout=300)
        return result

    appdata = subprocess.run([WINE, "cmd", "/c", "echo", "%LOCALAPPDATA%"], capture_output=True, text=True,
                             stdin=subprocess.DEVNULL).stdout.strip()
    target = unix_path(appdata + "\\Programs\\Quillory")
    if os.path.exists(target):
        raise Failure("%s exists before installing" % target)
    result = wine(setup, "/S")
    if result.returncode != 0:
        raise Failure("the installer failed with status %d: %s" % (result.returncode, result.stderr))
    shipped = sorted(os.path.relpath(os.path.join(b, n), folder) for b, _, ns in os.walk(folder) for n in ns)
    installed = sorted(os.path.relpath(os.path.join(b, n), target) for b, _, ns in os.walk(target) for n in ns)
    if installed != sorted(shipped + ["uninstall.exe"]):
        raise Failure("installed files differ from the zip's: %s"
                      % sorted(set(installed) ^ set(shipped + ["uninstall.exe"])))
    step("installed %d files into %s" % (len(installed), appdata + "\\Programs\\Quillory"))
    links = subprocess.run([WINE, "cmd", "/c", "echo", "%APPDATA%"], capture_output=True, text=True,
                           stdin=subprocess.DEVNULL).stdout.strip()
    shortcut = unix_path(links + "\\Microsoft\\Windows\\Start Menu\\Programs\\Quillory.lnk")
    if not os.path.isfile(shortcut):
        raise Failure("no Start-menu entry at %s" % shortcut)
    if wine("reg", "query", UNINSTALL_KEY).returncode != 0:
        raise Failure("the uninstaller is not registered under %s" % UNINSTALL_KEY)
    step("a Start-menu entry and the uninstaller registered for the current user")

    x = XServer()
    new_wine_session()
    try:
        env = {k: v for k, v in os.environ.items() if k not in ("QT_QPA_PLATFORM", "WAYLAND_DISPLAY")}
        env["DISPLAY"] = x.display
        program = Program(x, [WINE, os.path.join(target, "quillory.exe")], env, tmp, "installed quillory.exe")
        try:
            step("the installed program shows its window (%dx%d)" % x.window_size(program.window))
            program.close()
        except BaseException:
            program.stop()
            raise
    finally:
        x.stop()

    result = wine(os.path.join(target, "uninstall.exe"), "/S")
    if result.returncode != 0:
        raise Failure("the uninstaller failed with status %d: %s" % (result.returncode, result.stderr))
    left = [path for path in (target, shortcut) if os.path.exists(path)]
    if left:
        raise Failure("the uninstaller left %s" % ", ".join(left))
    if wine("reg", "query", UNINSTALL_KEY).returncode == 0:
        raise Failure("the uninstaller left its registry key")
    step("the uninstaller removed every file, the Start-menu entry and its registry key")

if __name__ == "__main__":
    try:
        sys.exit(main())
    except Failure as e:
        print("FAIL:", e, file=sys.stderr)
        sys.exit(1)
