#!/usr/bin/env python3
"""Checks the Windows program at Windows' display scales, under wine.

For each of 96, 120, 144 and 192 dpi (100, 125, 150 and 200 %), set as
LogPixels in the prefix's registry as Windows' display settings set it:
  - tst_mainwindowtextfit.exe on an X screen of that dpi: the window scaled
    as a whole, every text whole, no drawn frame edge through a text, the
    headers bold in the window's own pixels (where wine's own Tahoma Bold
    draws regular, which the test excuses only under wine, the test runs
    once more on Qt's GDI font engine alone, for the record);
  - quillory.exe from the package folder, playing a script through the
    local engine: its window is 770x320 times the scale, every separator
    line is still on the screen, and a screenshot of it is saved.
The registry is set back to 96 dpi at the end.

The environment must already name a made wine prefix (WINEPREFIX) whose
fontconfig sees only wine's own fonts, as scripts/windows.sh sets it up.

Usage: check_windows_scales.py --wine-run SCRIPT --textfit EXE --folder DIR
       --form UI --screenshots DIR [--dpi N ...]
"""

import argparse
import collections
import math
import os
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "app"))
sys.path.insert(0, HERE)
from e2e_support import Failure, Form, XServer, _Display, wait_for  # noqa: E402
from check_windows_package import WINE, Program, grab, new_wine_session, step, wine_path  # noqa: E402

SCALES = (96, 120, 144, 192)
SIZE = (770, 320)
# Where Windows keeps the display scale: the user's own value, and the one
# of the machine's current hardware profile (older Windows, and wine when
# the user has none).
LOGPIXELS_KEYS = (r"HKCU\Control Panel\Desktop",
                  r"HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts")
# One state again and again: check boxes ticked, read-outs lit, a command.
STATE = ("state winkLeft=1 lookRight=1 eyelidLeft=0 eyelidRight=1 lowerFace=0x80 lowerFacePower=0.62 "
         "upperFace=0x20 upperFacePower=0.35 action=2 actionPower=0.71")


def set_logpixels(dpi):
    new_wine_session()
    for key in LOGPIXELS_KEYS:
        result = subprocess.run([WINE, "reg", "add", key, "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(dpi),
                                 "/f"], capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=120)
        if result.returncode != 0:
            raise Failure("cannot set LogPixels under %s: %s" % (key, result.stderr))
    # A new session reads it afresh.
    new_wine_session()


# ---- the text fit ---------------------------------------------------------------

def text_fit(wine_run, exe, dpi, *qt_args):
    """Runs the text fit on an X screen of this dpi; gives Qt Test's totals and its expected failures."""
    result = subprocess.run([sys.executable, os.path.join(HERE, "..", "app", "under_xvfb.py"), "--dpi", str(dpi),
                             "--platform", "windows", "--", wine_run, exe, *qt_args],
                            capture_output=True, text=True, timeout=600)
    log = result.stdout.replace("\r", "")
    totals = re.search(r"^Totals: .*$", log, re.M)
    if result.returncode != 0 or not totals:
        raise Failure("the text fit at %d dpi %s failed:\n%s%s" % (dpi, " ".join(qt_args), log, result.stderr))
    excused = re.findall(r"^XFAIL  : TestMainWindowTextFit::textsFit\((.*?)\)", log, re.M)
    return totals.group(0), excused


# ---- the window on the screen ---------------------------------------------------

def frames(form_path):
    """Every QFrame of the form: (name, shape, shadow, rect in the window, what of it is visible)."""
    from xml.etree import ElementTree
    root = ElementTree.parse(form_path).getroot()
    parents = {child: parent for parent in root.iter() for child in parent}

    def rect_of(node):
        r = node.find("./property[@name='geometry']/rect")
        return [int(r.find(k).text) for k in ("x", "y", "width", "height")] if r is not None else None

    def prop(node, name):
        e = node.find("./property[@name='%s']/enum" % name)
        return e.text.split("::")[-1] if e is not None else None

    out = []
    for node in root.iter("widget"):
        if node.get("class") != "QFrame":
            continue
        x, y, w, h = rect_of(node)
        visible = (0, 0, SIZE[0], SIZE[1])  # x0, y0, x1, y1 exclusive
        chain, up = [], parents.get(node)
        while up is not None and up.get("name") != "centralWidget":
            if up.tag == "widget" and rect_of(up):
                chain.append(rect_of(up))
            up = parents.get(up)
        # Offsets from the outermost parent inwards; each parent clips.
        ox = oy = 0
        for px, py, pw, ph in reversed(chain):
            ox, oy = ox + px, oy + py
            visible = (max(visible[0], ox), max(visible[1], oy), min(visible[2], ox + pw), min(visible[3], oy + ph))
        rect = (ox + x, oy + y, w, h)
        visible = (max(visible[0], rect[0]), max(visible[1], rect[1]),
                   min(visible[2], rect[0] + w), min(visible[3], rect[1] + h))
        out.append((node.get("name"), prop(node, "frameShape"), prop(node, "frameShadow"), rect, visible))
    return out


def drawn_lines(form_path):
    """The lines the window's frames draw under Windows' styles: a separator's
    middle line (its dark half one pixel above or left of the middle), as
    (name, horizontal, at, from, to) in the window's coordinates, ends
    inclusive. Windows' styles draw nothing for a raised panel, which every
    box of this form is; another box's four edges are lines too."""
    lines = []
    for name, shape, shadow, (x, y, w, h), (vx0, vy0, vx1, vy1) in frames(form_path):
        if vx0 >= vx1 or vy0 >= vy1:
            continue
        if shape == "HLine":
            candidates = [(True, y + h // 2)]
        elif shape == "VLine":
            candidates = [(False, x + w // 2)]
        elif shadow == "Raised":
            continue
        else:
            candidates = [(True, y), (True, y + h - 1), (False, x), (False, x + w - 1)]
        for horizontal, at in candidates:
            if horizontal and not vy0 <= at <= vy1:
                continue
            if not horizontal and not vx0 <= at <= vx1:
                continue
            start, end = (vx0, vx1 - 1) if horizontal else (vy0, vy1 - 1)
            lines.append((name, horizontal, at, start, end))
    return lines


def lost_lines(image, lines, scale):
    """The lines of which less than 90 % can be found on the screen, with the
    share found: a line is there at a point when a pixel within a pixel of
    where the scale puts it differs from the window's background."""
    width, height, rows = image
    background = collections.Counter(rows[y][x * 3:x * 3 + 3] for y in range(0, height, 3)
                                     for x in range(0, width, 3)).most_common(1)[0][0]

    def differs(x, y):
        px = rows[y][x * 3:x * 3 + 3]
        return sum(abs(a - b) for a, b in zip(px, background)) > 30

    lost = []
    for name, horizontal, at, start, end in lines:
        band = range(max(0, math.floor((at - 2) * scale)), min(height if horizontal else width,
                                                               math.ceil((at + 2) * scale)))
        along = range(math.ceil(start * scale) + 2, min(width if horizontal else height,
                                                        math.floor((end + 1) * scale) - 2))
        if not band or not along:
            continue
        found = sum(1 for t in along if any(differs(t, b) if horizontal else differs(b, t) for b in band))
        share = found / len(along)
        if share < 0.9:
            lost.append("%s (%.0f %% of its %s line at %d)" % (name, 100 * share,
                                                                "horizontal" if horizontal else "vertical", at))
    return lost


def window_at_scale(folder, form, form_path, dpi, screenshot, tmp):
    scale = dpi / 96
    script = os.path.join(tmp, "state.kds")
    with open(script, "w") as f:
        f.write("0 connected user=0\n0 %s\n100 loop\n" % STATE)
    x = XServer(dpi=dpi, screen="1920x1080x24")
    try:
        env = {k: v for k, v in os.environ.items()
               if k not in ("QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "KDK_SCRIPT", "QT_SCALE_FACTOR")}
        env.update(DISPLAY=x.display, LC_ALL="C", KDK_SCRIPT=wine_path(script))
        program = Program(x, [WINE, os.path.join(folder, "quillory.exe")], env, tmp, "quillory.exe-%ddpi" % dpi)
        try:
            size = x.window_size(program.window)
            # Qt rounds a half pixel up.
            wanted = tuple(math.floor(v * scale + 0.5) for v in SIZE)
            if any(abs(a - b) > 1 for a, b in zip(size, wanted)):
                raise Failure("at %d dpi the window is %dx%d, expected %dx%d" % (dpi, *size, *wanted))
            # OSC output switched on and off again, so that its label shows and
            # nothing is sent; the local engine then plays the state.
            x.click(program.window, *form.center("oscConnectButton"))
            x.click(program.window, *form.center("oscDisconnectButton"))
            items = form.items("kavoriCombo")
            x.click(program.window, *form.center("kavoriCombo"))
            wait_for(lambda: program.alive() and program.others(), 20, "the profile list to open")
            x.keys(*(["Down"] * items.index("Kavori Engine")), "Return")
            wait_for(lambda: program.alive() and not program.others(), 20, "the profile list to close")
            before = grab(x, program.window)
            x.click(program.window, *form.center("kavoriConnectButton"))
            wait_for(lambda: program.alive() and grab(x, program.window) != before, 20, "the state to be shown")
            time.sleep(0.5)  # the rest of the first snapshot's repaint
            image = grab(x, program.window)
            lost = lost_lines(image, drawn_lines(form_path), scale)
            if lost:
                raise Failure("at %d dpi lines are lost from the screen: %s" % (dpi, ", ".join(lost)))
            with _Display(x.display) as d:
                d.save_png(program.window, screenshot)
            if program.others():
                raise Failure("at %d dpi the program opened another window (a connection warning?)" % dpi)
            program.close()
            return size
        except BaseException:
            program.stop()
            raise
    finally:
        x.stop()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--wine-run", required=True, help="scripts/windows.sh's wrapper that runs a Qt test under wine")
    p.add_argument("--textfit", required=True, help="tst_mainwindowtextfit.exe")
    p.add_argument("--folder", required=True, help="the unpacked package")
    p.add_argument("--form", required=True)
    p.add_argument("--screenshots", required=True, help="folder for quillory-wine-<dpi>dpi.png")
    p.add_argument("--dpi", type=int, action="append", help="only these (default: %s)" % (SCALES,))
    args = p.parse_args()
    form = Form(args.form)
    os.makedirs(args.screenshots, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="quillory-scales-") as tmp:
        try:
            for dpi in args.dpi or SCALES:
                set_logpixels(dpi)
                totals, excused = text_fit(args.wine_run, args.textfit, dpi)
                step("%d dpi: text fit %s" % (dpi, totals))
                if excused:
                    # Wine's Tahoma Bold, whichever of Qt's font engines draws
                    # it: the whole test once more on GDI alone shows the same.
                    step("%d dpi: regular in wine's Tahoma Bold, bold by GDI at 12 px: %s" % (dpi, ", ".join(excused)))
                    gdi, again = text_fit(args.wine_run, args.textfit, dpi, "-platform", "windows:nodirectwrite")
                    step("%d dpi: text fit on Qt's GDI engine alone %s; regular there: %s"
                         % (dpi, gdi, ", ".join(again) or "none"))
                new_wine_session()
                shot = os.path.join(args.screenshots, "quillory-wine-%ddpi.png" % dpi)
                size = window_at_scale(args.folder, form, args.form, dpi, shot, tmp)
                step("%d dpi: window %dx%d, every separator on the screen, screenshot %s" % (dpi, *size, shot))
        finally:
            set_logpixels(96)
    print("PASS")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Failure as e:
        print("FAIL:", e, file=sys.stderr)
        sys.exit(1)
