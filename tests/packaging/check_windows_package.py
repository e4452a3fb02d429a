#!/usr/bin/env python3
"""Checks the Windows package as a user gets it, under wine on a private X display.

From the unpacked zip:
  - quillory.exe is a windowed (GUI-subsystem) program carrying its manifest
    (asInvoker, Common Controls 6.0.0.0);
  - every DLL that a file of the folder imports is in the folder or is one of
    Windows' own (wine's system folder);
  - the window is titled "Quillory 3.5.1.0", 770x320 and fixed in size, and
    shows our icon without setting one (Qt's window class carries IDI_ICON1);
  - "Vantorium" against the Linux kdk-sim on port 3008, and "Kavori Engine"
    playing KDK_SCRIPT, give the same OSC datagrams on 127.0.0.1:7400 and the
    same diagnostic lines on standard output as the Linux program, byte for
    byte, for the same script;
  - a refused port brings the Abort/Retry box, Abort leaves "Disconnected",
    and closing the window ends the program with status 0.
  - quillory.exe, kdk.dll, kdk-sim.exe and quillory-relay.exe carry the
    version resource Explorer's Properties show, and quillory.exe's first
    icon (IDI_ICON1, which Qt gives its windows) is the .ico built from
    quillory.svg.
From the installer: its icon and its uninstaller's are ours; a silent
install for the current user with the Start-menu entry and DisplayIcon
naming that icon; the installed program's window; while it runs, a silent
install and uninstall change nothing and end with status 2, and an install
with its pages brings a box naming it and installs after Retry once it is
closed; a second
install, and an upgrade over an older build with a file this one no longer
ships, leave exactly this version's files (and what the user added); a
silent uninstall leaves nothing behind.

The environment must already name a made wine prefix (WINEPREFIX, as
scripts/windows.sh sets it up).

Usage: check_windows_package.py --zip Z --installer S --linux-quillory BIN
       --kdk-sim BIN --script FILE --form UI --icon ICO --nsi NSI [--screenshot PNG]
"""

import argparse
import os
import re
import shutil
import struct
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
import peresources  # noqa: E402
sys.path.insert(0, os.path.join(HERE, "..", "..", "packaging", "windows"))
import stage  # noqa: E402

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


# ---- icons and version resources, read back from the files --------------------

VERSION = TITLE.rpartition(" ")[2]  # the title shows the four-part version
VFT_APP, VFT_DLL = 1, 2


def check_resources(folder, icon):
    """What Explorer shows of our binaries: Properties from the version
    resource, and quillory.exe's first icon, which is also the one Qt gives
    its windows (IDI_ICON1)."""
    for name, file_type in (("quillory.exe", VFT_APP), ("kdk.dll", VFT_DLL), ("kdk-sim.exe", VFT_APP),
                            ("quillory-relay.exe", VFT_APP)):
        info = peresources.version_info(os.path.join(folder, name))
        if info is None:
            raise Failure("%s has no version resource" % name)
        expected = {"FileVersion#": VERSION, "ProductVersion#": VERSION, "FileVersion": VERSION,
                    "ProductVersion": VERSION, "FileType": file_type, "ProductName": "Quillory",
                    "CompanyName": "The Quillory developers", "OriginalFilename": name}
        wrong = {key: info.get(key) for key, value in expected.items() if info.get(key) != value}
        if wrong:
            raise Failure("%s's version resource has %s, expected %s"
                          % (name, wrong, {key: expected[key] for key in wrong}))
        if not info.get("FileDescription"):
            raise Failure("%s's version resource has no FileDescription" % name)
        if not re.fullmatch(r"Copyright \(c\) [0-9, -]+ The Quillory developers", info.get("LegalCopyright", "")):
            raise Failure("%s's LegalCopyright is %r" % (name, info.get("LegalCopyright")))
        step("%s: %s %s, \"%s\", %s" % (name, info["ProductName"], info["FileVersion"], info["FileDescription"],
                                         info["LegalCopyright"]))
    sizes = sorted(entry[0] or 256 for entry, _ in peresources.ico_images(icon))
    if sizes[0] > 16 or sizes[-1] < 256:
        raise Failure("%s has the sizes %s, not 16 to 256 px" % (icon, sizes))
    name = first_icon(os.path.join(folder, "quillory.exe"), icon)
    if name != "IDI_ICON1":
        raise Failure("quillory.exe's first icon is named %r, not IDI_ICON1: Qt's windows would not show it" % name)
    step("quillory.exe: its first icon, %s, is %s (%s px)" % (name, os.path.basename(icon),
                                                              ", ".join(map(str, sizes))))


def first_icon(binary, icon):
    """The name of binary's first icon group, which must hold the .ico's images."""
    groups = peresources.icon_groups(binary)
    if not groups:
        raise Failure("%s has no icon" % os.path.basename(binary))
    name, images = groups[0]
    if images != peresources.ico_images(icon):
        raise Failure("the first icon of %s (%s, %d images) is not %s"
                      % (os.path.basename(binary), name, len(images), os.path.basename(icon)))
    return name


def window_icon(x, window, icon):
    """The window shows our icon: Qt gives its window class the program's
    IDI_ICON1, and wine hands that class icon to X (_NET_WM_ICON), where it
    must be, pixel for pixel, the .ico's images of the same sizes."""
    out = subprocess.run(["xprop", "-id", str(window), "-notype", "-f", "_NET_WM_ICON", "32c", " = $0+\n",
                          "_NET_WM_ICON"], capture_output=True, text=True,
                         env=dict(os.environ, DISPLAY=x.display)).stdout
    values = [int(v) for v in re.findall(r"\d+", out.partition("=")[2])]
    bitmaps = {}
    for entry, data in peresources.ico_images(icon):
        # 32-bit bitmaps: BGRA rows from the bottom up.
        if not data.startswith(b"\x89PNG") and struct.unpack_from("<H", data, 14)[0] == 32:
            size = entry[0] or 256
            rows = [data[40 + 4 * size * r:40 + 4 * size * (r + 1)] for r in reversed(range(size))]
            bitmaps[size] = list(struct.unpack("<%dI" % (size * size), b"".join(rows)))
    sizes = []
    while values:
        width, height, values = values[0], values[1], values[2:]
        pixels, values = values[:width * height], values[width * height:]
        if width != height or bitmaps.get(width) != pixels:
            raise Failure("the window's %dx%d icon is not quillory.ico's" % (width, height))
        sizes.append(width)
    if not sizes:
        raise Failure("the window has no icon (no _NET_WM_ICON):\n" + out)
    return sizes


def shortcut_icon(path):
    """The icon location and index of a shell link (.lnk), or (None, index)."""
    with open(path, "rb") as f:
        data = f.read()
    flags, index = struct.unpack_from("<I", data, 20)[0], struct.unpack_from("<i", data, 56)[0]
    at = 76
    if flags & 0x1:  # HasLinkTargetIDList
        at += 2 + struct.unpack_from("<H", data, at)[0]
    if flags & 0x2:  # HasLinkInfo
        at += struct.unpack_from("<I", data, at)[0]
    wide = flags & 0x80
    for bit in (0x4, 0x8, 0x10, 0x20, 0x40):  # name, relative path, folder, arguments, icon
        if flags & bit:
            length = struct.unpack_from("<H", data, at)[0] * (2 if wide else 1)
            text = data[at + 2:at + 2 + length].decode("utf-16-le" if wide else "latin-1").rstrip("\0")
            at += 2 + length
            if bit == 0x40:
                return text, index
    return None, index


def registry_value(key, name):
    result = wine("reg", "query", key, "/v", name)
    found = re.search(r"^\s*%s\s+REG_\w+\s+(.*?)\s*$" % re.escape(name), result.stdout, re.M)
    return found.group(1) if found else None


def installed_icons(setup, target, shortcut, icon):
    """The installer, the uninstaller, the Start-menu entry and "Apps & features" show our icon."""
    first_icon(setup, icon)
    first_icon(os.path.join(target, "uninstall.exe"), icon)
    location, index = shortcut_icon(shortcut)
    if not location or unix_path(location) != os.path.join(target, "quillory.exe") or index != 0:
        raise Failure("the Start-menu entry's icon is %r, %d, not quillory.exe's first" % (location, index))
    display = registry_value(UNINSTALL_KEY, "DisplayIcon")
    path, _, number = (display or "").rpartition(",")
    if not path or unix_path(path) != os.path.join(target, "quillory.exe") or number != "0":
        raise Failure("DisplayIcon is %r, not quillory.exe's first icon" % display)
    step("the installer, its uninstaller, the Start-menu entry and DisplayIcon (%s) show our icon" % display)


def files_of(folder):
    """{relative path: (size, modification time)} of every file under folder."""
    out = {}
    for base, _, names in os.walk(folder):
        for name in names:
            info = os.stat(os.path.join(base, name))
            out[os.path.relpath(os.path.join(base, name), folder)] = (info.st_size, info.st_mtime_ns)
    return out


def running_program_stops(setup, target):
    """While quillory.exe runs, a silent install or uninstall changes nothing and ends with status 2."""
    before = files_of(target)
    # Not wine(): wineserver would wait for the running program too. No pipes:
    # a process that wine starts on the way (its desktop) would hold them open.
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
    result = subprocess.run([WINE, setup, "/S"], **quiet)
    if result.returncode != 2:
        raise Failure("with quillory.exe running, the silent installer ended with status %d, not 2"
                      % result.returncode)
    # _?= runs the uninstaller in place, so that its own status comes back.
    result = subprocess.run([WINE, os.path.join(target, "uninstall.exe"), "/S", "_?=" + windows_path(target)],
                            **quiet)
    if result.returncode != 2:
        raise Failure("with quillory.exe running, the silent uninstaller ended with status %d, not 2"
                      % result.returncode)
    if files_of(target) != before:
        changed = sorted(set(files_of(target).items()) ^ set(before.items()))
        raise Failure("with quillory.exe running, the installer or uninstaller changed %s" % changed)
    step("with quillory.exe running, a silent install and a silent uninstall end with status 2 and change nothing")


def asked_to_close(x, setup, program, screenshot=None):
    """Without /S, a running quillory.exe brings a box that names it; once the
    program is closed, Retry installs. Closes the program."""
    before = set(program.visible()) | {program.window}
    # The installer's title names its page; its boxes carry the bare caption.
    caption = "Quillory %s Setup" % VERSION.rsplit(".", 1)[0]
    process = subprocess.Popen([WINE, setup], env=dict(os.environ, DISPLAY=x.display), stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def titled(title):
        if process.poll() is not None:
            raise Failure("the installer ended early with status %d" % process.returncode)
        return [w for w in program.visible() if w not in before and x.window_name(w) == title]

    def press(window, key):
        x.xdotool("windowfocus", "--sync", str(window), check=False)
        x.keys(key)

    try:
        window = wait_for(lambda: titled(caption + ": License Agreement"), 60, "the licence page")[0]
        press(window, "Return")  # I Agree
        wait_for(lambda: titled(caption + ": Installation Folder"), 20, "the folder page")
        press(window, "Return")  # Install
        box = wait_for(lambda: titled(caption), 60, "a box about the running program")[0]
        if screenshot:
            wait_for(lambda: len({px for row in grab(x, box)[2] for px in row}) > 1, 20, "the box to be painted")
            with _Display(x.display) as d:
                d.save_png(box, screenshot)
        program.close()
        press(box, "Return")  # Retry
        wait_for(lambda: titled(caption + ": Completed"), 120, "the installer to finish")
        press(window, "Return")  # Close
        status = process.wait(60)
    except BaseException:
        stop_process(process)
        raise
    if status != 0:
        raise Failure("after Retry the installer ended with status %d" % status)
    step("without /S, a running quillory.exe brings a box%s; closed, Retry installs"
         % (" (%s)" % screenshot if screenshot else ""))


def windows_path(path):
    """A path under the prefix's drive_c as Windows names it."""
    drive = os.path.join(os.environ["WINEPREFIX"], "drive_c")
    return "C:\\" + os.path.relpath(path, drive).replace("/", "\\")


def upgrades(setup, folder, tmp, target, icon, nsi):
    """An older build that ships one more file, then this installer over it,
    twice: exactly this version's files are left, with the one the user added."""
    older = os.path.join(tmp, "older")
    shutil.copytree(folder, older)
    with open(os.path.join(older, "obsolete.dll"), "wb") as f:
        f.write(b"a file that only the older version ships")
    files = stage.folder_files(older)
    lists = os.path.join(tmp, "older-files.nsh"), os.path.join(tmp, "older-unfiles.nsh")
    stage.write_nsis_lists(older, files, *lists)
    older_setup = os.path.join(tmp, "older-setup.exe")
    made = subprocess.run(["makensis", "-V2", "-DVERSION=0.9.0", "-DOUTFILE=" + older_setup, "-DFILES=" + lists[0],
                           "-DUNFILES=" + lists[1], "-DLICENCE=" + os.path.join(folder, "LICENSE.txt"),
                           "-DICON=" + icon, nsi], capture_output=True, text=True)
    if made.returncode != 0:
        raise Failure("makensis failed on the older build:\n" + made.stdout + made.stderr)

    def install(program, what, expected, version):
        result = wine(program, "/S")
        if result.returncode != 0:
            raise Failure("%s: the installer ended with status %d" % (what, result.returncode))
        installed = sorted(files_of(target))
        if installed != sorted(expected):
            raise Failure("%s: the folder holds %s more and lacks %s" % (
                what, sorted(set(installed) - set(expected)), sorted(set(expected) - set(installed))))
        shown = registry_value(UNINSTALL_KEY, "DisplayVersion")
        if shown != version:
            raise Failure("%s: DisplayVersion is %r, not %r" % (what, shown, version))

    mine = os.path.join("examples", "my-own.kds")
    install(older_setup, "the older build over this one", files + ["uninstall.exe"], "0.9.0")
    with open(os.path.join(target, mine), "w") as f:
        f.write("0 connected user=1\n")
    shipped = stage.folder_files(folder) + ["uninstall.exe", mine]
    version = VERSION.rsplit(".", 1)[0]
    install(setup, "this version over the older one", shipped, version)
    step("an upgrade over an older build leaves exactly this version's %d files, and the user's own file"
         % (len(shipped) - 1))
    install(setup, "this version twice", shipped, version)
    os.remove(os.path.join(target, mine))
    step("installing the same version again leaves the same files")


# ---- the checks ---------------------------------------------------------------

def main():
    p = argparse.ArgumentParser()
    p.add_argument("--zip", required=True)
    p.add_argument("--installer", required=True)
    p.add_argument("--linux-quillory", required=True)
    p.add_argument("--kdk-sim", required=True)
    p.add_argument("--script", required=True)
    p.add_argument("--form", required=True)
    p.add_argument("--icon", required=True, help="quillory.ico as the build made it")
    p.add_argument("--nsi", required=True, help="the installer's script, to build an older version")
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
        check_resources(folder, args.icon)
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
                step("the window's icon: quillory.ico's %s px images" % " and ".join(
                    map(str, window_icon(x, program.window, args.icon))))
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

        box = os.path.splitext(args.screenshot)[0] + "-installer-box.png" if args.screenshot else None
        installer(args.installer, folder, tmp, args.icon, args.nsi, box)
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


def wine(*command):
    """Runs a Windows program to its end, and whatever it started too."""
    result = subprocess.run([WINE, *command], capture_output=True, text=True, timeout=300,
                            stdin=subprocess.DEVNULL)
    subprocess.run([WINESERVER, "-w"], timeout=300)
    return result


def installer(setup, folder, tmp, icon, nsi, box=None):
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
    installed_icons(setup, target, shortcut, icon)

    x = XServer()
    new_wine_session()
    try:
        env = {k: v for k, v in os.environ.items() if k not in ("QT_QPA_PLATFORM", "WAYLAND_DISPLAY")}
        env["DISPLAY"] = x.display
        program = Program(x, [WINE, os.path.join(target, "quillory.exe")], env, tmp, "installed quillory.exe")
        try:
            step("the installed program shows its window (%dx%d)" % x.window_size(program.window))
            running_program_stops(setup, target)
            asked_to_close(x, setup, program, box)
        except BaseException:
            program.stop()
            raise
    finally:
        x.stop()

    upgrades(setup, folder, tmp, target, icon, nsi)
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
