#!/usr/bin/env python3
"""Takes the documentation's picture of the real window, linked to kdk-sim.

Starts an Xvfb of the given dpi, kdk-sim on the Vantorium port playing a
steady state, and quillory; clicks OSC Connect and Connect as a user would,
waits until the state has arrived and saves the window as a PNG, pixel for
pixel as X has it.

Run it in a private network namespace, so that the fixed ports are free:

  unshare -n sh -c 'ip link set lo up && python3 tests/app/window_screenshot.py \\
      --quillory build/app/quillory --kdk-sim build/tools/kdk-sim/kdk-sim \\
      --form app/mainwindow.ui --dpi 96 --out docs/images/quillory-window.png'
"""

import argparse
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (Failure, Form, OscReceiver, QuilloryWindow, Simulator, XServer, clean_env,  # noqa: E402
                         stop_process)
import subprocess  # noqa: E402

# One state, again every 100 ms: a wink, a look, a smile, a frown and a
# command whose name is longer than its field.
STATE = ("state winkLeft=1 lookRight=1 eyelidLeft=0 eyelidRight=1 lowerFace=0x80 lowerFacePower=0.62 "
         "upperFace=0x20 upperFacePower=0.35 action=1024 actionPower=0.71")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quillory", required=True)
    parser.add_argument("--kdk-sim", required=True)
    parser.add_argument("--form", required=True)
    parser.add_argument("--dpi", type=int, default=96)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    form = Form(args.form)
    with tempfile.TemporaryDirectory(prefix="quillory-shot-") as tmp:
        script = os.path.join(tmp, "engine.script")
        with open(script, "w") as f:
            f.write("0 connected user=0\n0 %s\n100 loop\n" % STATE)
        receiver = OscReceiver()
        sim = Simulator(args.kdk_sim, script, 3008, os.path.join(tmp, "sim.log"))
        x = XServer(dpi=args.dpi, screen="1920x1080x24")
        quillory = None
        try:
            quillory = subprocess.Popen([args.quillory], env=clean_env(DISPLAY=x.display),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        stdin=subprocess.DEVNULL)
            window = QuilloryWindow(x, form, quillory)
            window.click("oscConnectButton")
            window.click("kavoriConnectButton")  # Vantorium is chosen at start
            if len(receiver.receive(4, 10)) < 4:
                raise Failure("no detections arrived")
            time.sleep(0.5)  # let the window paint the latest state
            x.save_png(window.window, args.out)
            print("saved", args.out)
        finally:
            if quillory is not None:
                stop_process(quillory)
            x.stop()
            sim.stop()
            receiver.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
