#!/usr/bin/env python3
"""The hostile cases that exist on Windows, under wine, with their figures.

The engine library (kdk.dll through the plain C client, and kdk-sim.exe):
  - KDK_SCRIPT and `kdk-sim.exe --script` naming a script in a folder named
    音乐 play it, `quillory-relay.exe --record` reaches a file there, and
    both tools take such an argument whole;
  - NUL, CON, a folder, a missing file, a pipe nobody serves, a pipe that
    never sends and a 200 MB file are refused at once with the words that
    Linux uses, the name printed whole (UTF-8), also on a console;
  - hosts that send garbage, one endless line, accept and never answer, or
    close at once: the connect fails as the Linux client's does, the silent
    one within the 3 s bound.
The program (quillory.exe from the zip, on a private X display), when --zip
is given:
  - a host flooding the link for --seconds, OSC off and on: resident memory
    stays bounded, Disconnect closes the link within 1 s, closing exits 0;
  - standard output closed, and never read: the window goes on and closing
    exits 0;
  - Connect and Disconnect clicked in quick turns.
Prints the table of cases and figures; exits 1 when a case fails.

The environment must already name a made wine prefix (WINEPREFIX, as
scripts/windows.sh sets it up).

Usage: hostile_under_wine.py --bin DIR --pipe-holder EXE --linux-client BIN
       [--zip ZIP --form UI --kdk-sim BIN] [--seconds N]
"""

import argparse
import os
import re
import shlex
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "app"))
sys.path.insert(0, os.path.join(HERE, "..", "packaging"))
from e2e_support import Failure, FloodHost, Form, Simulator, XServer, stop_process, wait_for  # noqa: E402
from check_windows_package import WINE, WINESERVER, Program, choose_profile, new_wine_session, wine_path  # noqa: E402

SCRIPT = b"0 connected user=3\n10 state blink=1\n20 disconnected user=3\n"
# What the C client prints for SCRIPT.
PLAYED = [
    "connected user=3",
    "state blink=1 winkLeft=0 winkRight=0 lookLeft=0 lookRight=0 lookUp=0 lookDown=0 lowerFace=0 upperFace=0"
    " action=1 eyelidLeft=0x00000000 eyelidRight=0x00000000 eyeHorizontal=0x00000000 eyeVertical=0x00000000"
    " lowerFacePower=0x00000000 upperFacePower=0x00000000 actionPower=0x00000000",
    "disconnected user=3",
]
KIB_LIMIT = 20 * 1024  # resident growth allowed under a flood, as on Linux


class Table:
    """The cases, their figures and outcomes, printed at the end."""

    def __init__(self):
        self.rows = []

    def add(self, case, figures, error=None):
        self.rows.append((case, figures, error))
        print("%s %s: %s%s" % ("FAIL" if error else "ok  ", case, figures, " -- " + error if error else ""),
              flush=True)

    def failures(self):
        return [r for r in self.rows if r[2]]

    def markdown(self):
        lines = ["| case | figures | result |", "|---|---|---|"]
        for case, figures, error in self.rows:
            lines.append("| %s | %s | %s |" % (case, figures, "FAIL: " + error if error else "ok"))
        return "\n".join(lines)


def run(command, env=None, timeout=60):
    """(status, stdout, stderr with CRLF as LF, seconds); a hang is a failure of its own."""
    # Files rather than pipes: wine's own processes, started by the first
    # program of a session, would hold a pipe open after the program ends.
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        start = time.monotonic()
        process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        try:
            status = process.wait(timeout)
        except subprocess.TimeoutExpired:
            stop_process(process)
            raise Failure("still running after %d s" % timeout)
        took = time.monotonic() - start

        def text(f):
            f.seek(0)
            return f.read().replace(b"\r\n", b"\n").decode("utf-8", errors="replace")
        return status, text(out), text(err), took


def case(table, name, body):
    """Runs body(), which returns its figures; a Failure becomes the row's error."""
    try:
        table.add(name, body())
    except Failure as e:
        table.add(name, "", str(e))


# ---- scripts -------------------------------------------------------------------

class PipeHolder:
    """A Windows named pipe that is served and never sends (pipe_holder.exe)."""

    def __init__(self, exe, name):
        self.path = "\\\\.\\pipe\\" + name
        self.process = subprocess.Popen([WINE, exe, name], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT)
        line = self.process.stdout.readline().strip()
        if line != b"ready":
            stop_process(self.process)
            raise Failure("pipe_holder did not start: %r" % line)

    def stop(self):
        stop_process(self.process)
        self.process.stdout.close()


def scripts(table, args, tmp, startup):
    folder = os.path.join(tmp, "音乐")
    os.mkdir(folder)
    played = os.path.join(folder, "节拍.kds")
    with open(played, "wb") as f:
        f.write(SCRIPT)
    big = os.path.join(tmp, "big.kds")
    with open(big, "wb") as f:
        f.truncate(200 * 1024 * 1024)
    holder = PipeHolder(args.pipe_holder, "quillory-held-%d" % os.getpid())
    client = os.path.join(args.bin, "remote_client.exe")
    sim = os.path.join(args.bin, "kdk-sim.exe")
    bound = startup + 5  # refused before anything is read: no waiting at all
    try:
        def local(path):
            status, out, err, took = run([WINE, client, "-", "0", str(len(PLAYED)), "5000"],
                                         env=dict(os.environ, KDK_SCRIPT=path))
            return status, out, err, took

        def plays():
            status, out, err, took = local(wine_path(played))
            if status != 0 or out.splitlines() != PLAYED:
                raise Failure("status %d, printed %r, stderr %r" % (status, out, err))
            return "KDK_SCRIPT: all %d events, %.1f s" % (len(PLAYED), took)
        case(table, "KDK_SCRIPT in a folder named 音乐 plays", plays)

        def sim_plays():
            log = os.path.join(tmp, "sim.log")
            server = Simulator(sim, wine_path(played), 0, log, wrapper=[WINE])
            try:
                status, out, err, took = run([WINE, client, "127.0.0.1", str(server.port), str(len(PLAYED)),
                                              "10000"])
            finally:
                server.stop()
            if status != 0 or out.splitlines() != PLAYED:
                raise Failure("status %d, printed %r, stderr %r" % (status, out, err))
            return "all %d events" % len(PLAYED)
        case(table, "kdk-sim.exe --script in a folder named 音乐 plays", sim_plays)

        def recording_exists():
            # A file that exists is refused by name: the relay reached it.
            status, _, err, _ = run([WINE, os.path.join(args.bin, "quillory-relay.exe"), "--listen", "127.0.0.1:0",
                                     "--record", wine_path(played)])
            want = "quillory-relay: --record %s: the file exists; give --force to overwrite it\n" % wine_path(played)
            if status == 0 or err != want:
                raise Failure("status %d, stderr %r; expected %r" % (status, err, want))
            return "status %d, \"the file exists\"" % status
        case(table, "quillory-relay.exe --record naming a file in a folder named 音乐", recording_exists)

        refusals = [
            ("NUL", "NUL", "not a regular file (a device)"),
            ("CON", "CON", "not a regular file (a device)"),
            ("a folder (音乐)", wine_path(folder), "not a regular file (a directory)"),
            ("a missing file", wine_path(os.path.join(folder, "missing.kds")),
             "cannot open: No such file or directory"),
            ("a pipe nobody serves", "\\\\.\\pipe\\quillory-absent-%d" % os.getpid(),
             "cannot open: No such file or directory"),
            ("a pipe that never sends", holder.path, "not a regular file (a FIFO)"),
            ("a 200 MB file", wine_path(big), "larger than the 16 MiB limit"),
        ]
        for name, path, reason in refusals:
            def refused():
                status, out, err, took = local(path)
                want = "kdk: engine script %s: %s\n" % (path, reason)
                if status != 3 or out != "connect failed 4\n" or err != want:
                    raise Failure("status %d, printed %r, stderr %r; expected %r" % (status, out, err, want))
                if took > bound:
                    raise Failure("took %.1f s (bound %.1f s)" % (took, bound))
                status, out, err2, took2 = run([WINE, sim, "--port", "0", "--script", path])
                want = "kdk-sim: %s: %s\n" % (path, reason)
                if status != 1 or err2 != want:
                    raise Failure("kdk-sim.exe: status %d, stderr %r; expected %r" % (status, err2, want))
                if took2 > bound:
                    raise Failure("kdk-sim.exe took %.1f s (bound %.1f s)" % (took2, bound))
                return "\"%s\"; KDK_SCRIPT %.1f s, kdk-sim.exe %.1f s (status 1)" % (reason, took, took2)
            case(table, "script naming " + name, refused)
    finally:
        holder.stop()


def arguments(table, args):
    """Both tools echo a bad argument; it must come back whole, not as '??'."""
    for tool, argument, want in (
            ("kdk-sim.exe", "--音乐", "kdk-sim: unknown argument '--音乐'\n"),
            ("quillory-relay.exe", "音乐:x", "quillory-relay: target '音乐:x': bad port 'x', "
                                             "want a number from 1 to 65535\n")):
        def echoed():
            status, _, err, _ = run([WINE, os.path.join(args.bin, tool), argument])
            if status != 2 or not err.startswith(want):
                raise Failure("status %d, stderr %r; expected %r first" % (status, err, want))
            return "status 2, %r" % want.strip()
        case(table, "%s with an argument outside the code page" % tool, echoed)

    # A console (here a terminal that wine gives its console) shows the name
    # as it is, whatever the console's code page.
    if not shutil.which("script"):
        table.add("a name on a console", "", "no script(1) to give wine a terminal")
        return
    for tool, argument in (("kdk-sim.exe", "--音乐"), ("quillory-relay.exe", "音乐:x")):
        def shown():
            command = " ".join(shlex.quote(a) for a in (WINE, os.path.join(args.bin, tool), argument))
            status, out, _, _ = run(["script", "-qec", command, "/dev/null"],
                                    env=dict(os.environ, LANG="C.UTF-8", TERM="dumb"))
            # Drop the terminal's cursor moves, which stand for some spaces.
            seen = re.sub(r"\x1b\[[?0-9;]*[a-zA-Z]", "", out)
            if "'%s" % argument not in seen.replace(" ", ""):
                raise Failure("status %d, the console showed %r" % (status, seen))
            return "%r shown whole" % argument
        case(table, "%s naming 音乐 on a console" % tool, shown)


# ---- hosts ---------------------------------------------------------------------

class HostileHost(threading.Thread):
    """Listens on 127.0.0.1 and meets every client the same bad way."""

    def __init__(self, kind):
        super().__init__(daemon=True)
        self.kind = kind
        self.server = socket.socket()
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(8)
        self.port = self.server.getsockname()[1]
        self.clients = []
        self.start()

    def run(self):
        while True:
            try:
                client, _ = self.server.accept()
            except OSError:
                return
            self.clients.append(client)
            threading.Thread(target=self.serve, args=(client,), daemon=True).start()

    def serve(self, client):
        try:
            if self.kind == "closes":
                client.close()
            elif self.kind == "garbage":
                client.sendall(bytes(range(256)) * 16 + b"\n")
            elif self.kind == "endless":
                client.recv(256)
                chunk = b"x" * 65536
                while True:
                    client.sendall(chunk)
            # "silent": accepted, never answered
        except OSError:
            pass

    def stop(self):
        self.server.close()
        for c in self.clients:
            c.close()


def hosts(table, args, startup):
    client = os.path.join(args.bin, "remote_client.exe")
    for kind, what, bound in (("garbage", "sends garbage", 1), ("endless", "sends one endless line", 1),
                              ("silent", "accepts and never answers", 3), ("closes", "closes at once", 1)):
        def meet():
            host = HostileHost(kind)
            try:
                l_status, linux, _, l_took = run([args.linux_client, "127.0.0.1", str(host.port), "1"])
                status, out, err, took = run([WINE, client, "127.0.0.1", str(host.port), "1"])
            finally:
                host.stop()
            if status != 3 or out != linux:
                raise Failure("printed %r (status %d); the Linux client %r (status %d); stderr %r"
                              % (out, status, linux, l_status, err))
            if took > startup + bound + 1:
                raise Failure("took %.1f s, %.1f s with wine's start-up (bound %d s)" % (took, startup, bound))
            return "%s, %.1f s (wine's start-up %.1f s; Linux %.1f s)" % (out.strip(), took, startup, l_took)
        case(table, "a host that " + what, meet)


# ---- the program ---------------------------------------------------------------

def resident_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise Failure("no VmRSS for %d" % pid)


def custom_host(x, form, program, port):
    """The Custom profile, aimed at 127.0.0.1:port."""
    choose_profile(x, form, program, form.items("kavoriCombo").index("Custom"))
    for field, text in (("kavoriIPedit", "127.0.0.1"), ("kavoriPortEdit", str(port))):
        x.click(program.window, *form.center(field))
        x.keys("ctrl+a")
        x.xdotool("type", "--delay", "10", text)


def closing(program):
    """Closes the window; the seconds until the process ended with status 0."""
    start = time.monotonic()
    program.close()
    return time.monotonic() - start


class Datagrams(threading.Thread):
    """Counts what arrives on 127.0.0.1:7400, where the program sends, if the port is free."""

    def __init__(self):
        super().__init__(daemon=True)
        self.count = 0
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            self.socket.bind(("127.0.0.1", 7400))
        except OSError:
            self.socket.close()
            self.socket = None
            return
        self.start()

    def run(self):
        try:
            while True:
                self.socket.recv(65536)
                self.count += 1
        except OSError:
            pass

    def figure(self):
        return "%d datagrams reached 7400" % self.count if self.socket else "7400 in use here, not counted"

    def stop(self):
        if self.socket:
            self.socket.close()


def idle(x, exe, env, tmp):
    """The time wine takes to end the program when nothing runs: the floor of the closing times."""
    program = Program(x, [WINE, exe], env, tmp, "idle", stdout="discard")
    try:
        return "exit 0 %.2f s after closing" % closing(program)
    except BaseException:
        program.stop()
        raise


def flood(x, form, exe, env, tmp, osc, seconds):
    host = FloodHost(port=0)
    datagrams = Datagrams() if osc else None
    program = Program(x, [WINE, exe], env, tmp, "flood-osc-%s" % ("on" if osc else "off"), stdout="discard")
    try:
        if osc:
            x.click(program.window, *form.center("oscConnectButton"))
        custom_host(x, form, program, host.port)
        before = resident_kib(program.process.pid)
        x.click(program.window, *form.center("kavoriConnectButton"))
        if not host.linked.wait(30):
            raise Failure("the program did not link to the flooding host")
        peak = before
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            program.alive()
            peak = max(peak, resident_kib(program.process.pid))
            time.sleep(0.5)
        if program.others():
            raise Failure("a box or other window opened during the flood")
        clicked = time.monotonic()
        x.click(program.window, *form.center("kavoriDisconnectButton"))
        wait_for(lambda: host.closed_at is not None, 10, "the host to see the link close")
        disconnect = host.closed_at - clicked
        took = closing(program)
    except BaseException:
        program.stop()
        raise
    finally:
        host.stop()
        if datagrams:
            datagrams.stop()
    # What the host got into the link, the socket buffers included.
    figures = ("host sent %d lines in %d s%s; resident %d -> peak %d KiB (+%d); Disconnect closed the link "
               "after %.2f s; exit 0 %.2f s after closing"
               % (host.sent, seconds, "; " + datagrams.figure() if datagrams else "", before, peak, peak - before,
                  disconnect, took))
    if peak - before > KIB_LIMIT:
        raise Failure("memory grew by %d KiB: %s" % (peak - before, figures))
    if disconnect > 1:
        raise Failure("Disconnect took more than 1 s: " + figures)
    return figures


def fast_script(tmp):
    """125 states a second for ever, so that stdout gets a steady stream of lines."""
    path = os.path.join(tmp, "rate.kds")
    with open(path, "w") as f:
        f.write("".join("%d state action=2 actionPower=0.%d\n" % (i * 8, i) for i in range(125)) + "1000 loop\n")
    return path


def stdout_cases(table, x, form, exe, env, tmp):
    script = wine_path(fast_script(tmp))
    for mode, what in (("closed", "standard output closed"), ("unread", "standard output never read")):
        def body():
            program = Program(x, [WINE, exe], dict(env, KDK_SCRIPT=script), tmp, "stdout-" + mode, stdout=mode)
            try:
                x.click(program.window, *form.center("oscConnectButton"))
                choose_profile(x, form, program, form.items("kavoriCombo").index("Kavori Engine"))
                x.click(program.window, *form.center("kavoriConnectButton"))
                time.sleep(5)  # lines pile up meanwhile: the case itself, not a synchronisation
                program.alive()
                x.click(program.window, *form.center("kavoriDisconnectButton"))
                return "5 s connected at 125 lines/s; exit 0 %.2f s after closing" % closing(program)
            except BaseException:
                program.stop()
                raise
        case(table, what, body)


def rapid(x, form, exe, env, tmp, kdk_sim, turns=25):
    server = Simulator(kdk_sim, fast_script(tmp), 0, os.path.join(tmp, "rapid-sim.log"))
    program = Program(x, [WINE, exe], env, tmp, "rapid", stdout="discard")
    try:
        custom_host(x, form, program, server.port)
        before = resident_kib(program.process.pid)
        start = time.monotonic()
        for _ in range(turns):
            x.click(program.window, *form.center("kavoriConnectButton"))
            x.click(program.window, *form.center("kavoriDisconnectButton"))
        program.alive()
        if program.others():
            raise Failure("a box or other window opened")
        clicks = time.monotonic() - start
        # Each Connect links before it returns, each Disconnect ends that link.
        wait_for(lambda: len(server.clients("left")) >= turns, 20, "the simulator to see %d links end" % turns)
        links = len(server.clients("linked"))
        if links != turns:
            raise Failure("%d links for %d Connect clicks" % (links, turns))
        after = resident_kib(program.process.pid)
        took = closing(program)
    except BaseException:
        program.stop()
        raise
    finally:
        server.stop()
    return ("%d Connect/Disconnect turns in %.1f s, each a link of its own; resident %d -> %d KiB; "
            "exit 0 %.2f s after closing" % (turns, clicks, before, after, took))


def program_cases(table, args, tmp):
    with zipfile.ZipFile(args.zip) as z:
        z.extractall(tmp)
        top = z.namelist()[0].split("/")[0]
    run_program_cases(table, os.path.join(tmp, top, "quillory.exe"), args, tmp)


def run_program_cases(table, exe, args, tmp):
    form = Form(args.form)
    x = XServer()
    new_wine_session()
    try:
        env = {k: v for k, v in os.environ.items()
               if k not in ("QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "KDK_SCRIPT", "QT_SCALE_FACTOR")}
        env.update(DISPLAY=x.display, LC_ALL="C")
        case(table, "an idle window, for comparison", lambda: idle(x, exe, env, tmp))
        for osc in (False, True):
            case(table, "a host flooding for %d s, OSC %s" % (args.seconds, "on" if osc else "off"),
                 lambda: flood(x, form, exe, env, tmp, osc, args.seconds))
        stdout_cases(table, x, form, exe, env, tmp)
        case(table, "rapid Connect/Disconnect", lambda: rapid(x, form, exe, env, tmp, args.kdk_sim))
    finally:
        x.stop()


def startup_seconds(client):
    """How long wine takes to start and end the client alone (it prints its usage)."""
    return min(run([WINE, client])[3] for _ in range(3))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bin", required=True, help="kdk.dll, remote_client.exe, kdk-sim.exe and their DLLs")
    p.add_argument("--pipe-holder", required=True)
    p.add_argument("--linux-client", required=True, help="the Linux remote_client, the reference")
    p.add_argument("--zip")
    p.add_argument("--form")
    p.add_argument("--kdk-sim", help="the Linux kdk-sim, the host for rapid clicking")
    p.add_argument("--seconds", type=int, default=30)
    p.add_argument("--table", help="also write the table here (Markdown)")
    args = p.parse_args()
    if args.zip and not (args.form and args.kdk_sim):
        p.error("--zip needs --form and --kdk-sim")

    table = Table()
    # One wineserver for all the runs: each start then takes a fraction of a
    # second instead of some 3 s, and the time bounds below mean something.
    subprocess.run([WINESERVER, "-p"], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    startup = startup_seconds(os.path.join(args.bin, "remote_client.exe"))
    print("wine's start-up and exit of the client alone: %.1f s" % startup)
    with tempfile.TemporaryDirectory(prefix="quillory-hostile-") as tmp:
        scripts(table, args, tmp, startup)
        arguments(table, args)
        hosts(table, args, startup)
        if args.zip:
            program_cases(table, args, tmp)
    new_wine_session()
    print()
    print(table.markdown())
    if args.table:
        with open(args.table, "w") as f:
            f.write(table.markdown() + "\n")
    failed = table.failures()
    if failed:
        print("%d case(s) failed" % len(failed))
        return 1
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
