#!/usr/bin/env python3
"""The program needs nothing of the engine library but its 24 functions.

Checks that the built program leaves no other KVE_/KVS_ symbol undefined, and
that it starts against a stand-in library exporting exactly those 24, with
every symbol bound at load time (LD_BIND_NOW), instead of our libkdk.
"""
import argparse
import os
import subprocess
import sys

CONTRACT = {
    "KVE_EngineConnect", "KVE_EngineRemoteConnect", "KVE_EngineDisconnect",
    "KVE_KavoEngineEventCreate", "KVE_KavoStateCreate", "KVE_EngineGetNextEvent",
    "KVE_KavoEngineEventGetType", "KVE_KavoEngineEventGetUserId",
    "KVE_KavoEngineEventGetKavoState",
    "KVS_FacialExpressionGetEyelidState", "KVS_FacialExpressionGetEyeLocation",
    "KVS_FacialExpressionGetLowerFaceAction", "KVS_FacialExpressionGetUpperFaceAction",
    "KVS_FacialExpressionGetLowerFaceActionPower", "KVS_FacialExpressionGetUpperFaceActionPower",
    "KVS_FacialExpressionIsBlink", "KVS_FacialExpressionIsLeftWink",
    "KVS_FacialExpressionIsRightWink", "KVS_FacialExpressionIsLookingLeft",
    "KVS_FacialExpressionIsLookingRight", "KVS_FacialExpressionIsLookingUp",
    "KVS_FacialExpressionIsLookingDown", "KVS_MentalCommandGetCurrentAction",
    "KVS_MentalCommandGetCurrentActionPower",
}


def engine_symbols(path, which):
    out = subprocess.run(["nm", "-D", which, path], check=True, capture_output=True, text=True).stdout
    names = {line.split()[-1].split("@")[0] for line in out.splitlines() if line.strip()}
    return {n for n in names if n.startswith(("KVE_", "KVS_"))}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quillory", required=True)
    ap.add_argument("--stub", required=True, help="the stand-in libkdk.so.1")
    args = ap.parse_args()
    failures = []

    assert len(CONTRACT) == 24
    stub = engine_symbols(args.stub, "--defined-only")
    if stub != CONTRACT:
        failures.append(f"the stub exports {sorted(stub ^ CONTRACT)} beyond or short of the interface")
    used = engine_symbols(args.quillory, "--undefined-only")
    if used - CONTRACT:
        failures.append(f"quillory needs functions outside the interface: {sorted(used - CONTRACT)}")

    env = dict(os.environ, LD_LIBRARY_PATH=os.path.dirname(args.stub), LD_BIND_NOW="1",
               QT_QPA_PLATFORM="offscreen")
    p = subprocess.Popen([args.quillory], env=env, stderr=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True)
    try:
        first = p.stderr.readline()
        if first.strip() != "kdk stub loaded":
            failures.append(f"quillory did not load the stub: {first!r}")
        else:
            with open(f"/proc/{p.pid}/maps") as maps:
                libs = {line.split()[-1] for line in maps if "libkdk" in line}
            if libs != {os.path.realpath(args.stub)}:
                failures.append(f"libkdk mapped from {sorted(libs)}")
            try:
                rc = p.wait(timeout=1.5)
                failures.append(f"quillory ended against the stub with status {rc}: {p.stderr.read()}")
            except subprocess.TimeoutExpired:
                pass  # up and in its event loop
    finally:
        if p.poll() is None:
            p.terminate()
            p.wait(timeout=10)

    for f in failures:
        print("FAIL:", f)
    if not failures:
        print(f"quillory uses {len(used)} engine functions, all of the interface, and runs on a 24-function stub")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
