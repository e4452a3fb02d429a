#!/usr/bin/env python3
"""Gathers the Windows program into one folder that runs from anywhere, zips
it, and writes the installer's file lists.

Every DLL that a binary of the folder imports is looked up, recursively, in
the Qt and compiler folders given; a DLL found in none of them is taken to be
part of Windows (the package check verifies that against wine's system
folder). The compiler's run-time DLLs and Qt's are stripped.

Usage: stage.py --folder DIR --zip FILE --nsis-files FILE --nsis-unfiles FILE
                --nsis-licence FILE --version V --qt PREFIX --dll-dir DIR...
                --objdump TOOL --strip TOOL
                --program EXE --kdk DLL --exe EXE... --root SOURCE_TREE
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import zipfile

PLUGINS = ["platforms/qwindows.dll", "styles/qwindowsvistastyle.dll"]


def imports(objdump, path):
    out = subprocess.run([objdump, "-p", path], check=True, capture_output=True, text=True).stdout
    return re.findall(r"DLL Name: (\S+)", out)


def crlf(text):
    return text.replace("\r\n", "\n").replace("\n", "\r\n").encode("utf-8")


def folder_files(folder):
    """Every file under folder, relative to it, in a fixed order."""
    files = []
    for base, dirs, names in os.walk(folder):
        dirs.sort()
        for name in sorted(names):
            files.append(os.path.relpath(os.path.join(base, name), folder))
    return files


def write_nsis_lists(folder, files, files_nsh, unfiles_nsh):
    """The installer's lists: every file (relative to folder) in, every file and folder out again."""
    dirs = set()
    for rel in files:
        parent = os.path.dirname(rel)
        while parent:
            dirs.add(parent)
            parent = os.path.dirname(parent)
    dirs = sorted(dirs, key=lambda d: (d.count(os.sep), d))
    win = lambda rel: rel.replace("/", "\\")  # noqa: E731
    with open(files_nsh, "w") as f:
        for d in dirs:
            f.write('CreateDirectory "$INSTDIR\\%s"\n' % win(d))
        for rel in files:
            f.write('File "/oname=$INSTDIR\\%s" "%s"\n' % (win(rel), os.path.abspath(os.path.join(folder, rel))))
    with open(unfiles_nsh, "w") as f:
        for rel in files:
            f.write('Delete "$INSTDIR\\%s"\n' % win(rel))
        for d in reversed(dirs):
            f.write('RMDir "$INSTDIR\\%s"\n' % win(d))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--folder", required=True)
    p.add_argument("--zip", required=True)
    p.add_argument("--nsis-files", required=True)
    p.add_argument("--nsis-unfiles", required=True)
    p.add_argument("--nsis-licence", required=True)
    p.add_argument("--version", required=True)
    p.add_argument("--qt", required=True)
    p.add_argument("--dll-dir", action="append", default=[])
    p.add_argument("--objdump", required=True)
    p.add_argument("--strip", required=True)
    p.add_argument("--program", required=True)
    p.add_argument("--kdk", required=True)
    p.add_argument("--exe", action="append", default=[])
    p.add_argument("--root", required=True)
    args = p.parse_args()

    folder = args.folder
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for binary in [args.program, args.kdk, *args.exe]:
        shutil.copy2(binary, folder)
    for plugin in PLUGINS:
        os.makedirs(os.path.join(folder, os.path.dirname(plugin)), exist_ok=True)
        shutil.copy2(os.path.join(args.qt, "plugins", plugin), os.path.join(folder, plugin))

    # The DLLs the binaries need, as Windows' loader would find them beside
    # the program.
    search = [os.path.join(args.qt, "bin"), *args.dll_dir]
    found = {}
    pending = [os.path.join(folder, f) for f in os.listdir(folder) if f.endswith((".exe", ".dll"))]
    pending += [os.path.join(folder, plugin) for plugin in PLUGINS]
    present = {f.lower() for f in os.listdir(folder)}
    while pending:
        for name in imports(args.objdump, pending.pop()):
            key = name.lower()
            if key in present or key in found:
                continue
            for directory in search:
                candidates = {f.lower(): f for f in os.listdir(directory)}
                if key in candidates:
                    found[key] = os.path.join(directory, candidates[key])
                    target = os.path.join(folder, candidates[key])
                    shutil.copy2(found[key], target)
                    present.add(key)
                    pending.append(target)
                    break
            else:
                found[key] = None  # Windows' own
    for path in found.values():
        if path:
            subprocess.run([args.strip, "--strip-unneeded", os.path.join(folder, os.path.basename(path))],
                           check=True)
    for plugin in PLUGINS:
        subprocess.run([args.strip, "--strip-unneeded", os.path.join(folder, plugin)], check=True)

    # Engine scripts and receiver patches, byte for byte as on Linux.
    for sub in ("scripts", "puredata", "max"):
        source = os.path.join(args.root, "examples", sub)
        for name in sorted(os.listdir(source)):
            os.makedirs(os.path.join(folder, "examples", sub), exist_ok=True)
            shutil.copy2(os.path.join(source, name), os.path.join(folder, "examples", sub, name))

    with open(os.path.join(args.root, "packaging", "windows", "README.txt")) as f:
        readme = f.read().replace("@VERSION@", args.version)
    with open(os.path.join(folder, "README.txt"), "wb") as f:
        f.write(crlf(readme))
    with open(os.path.join(args.root, "LICENSE")) as f:
        licence = f.read()
    with open(os.path.join(folder, "LICENSE.txt"), "wb") as f:
        f.write(crlf(licence))
    for name in ("LICENSE.LGPL3", "LICENSE.GPL3", "QT-SOURCE.txt"):
        with open(os.path.join(args.qt, "licenses", name)) as f:
            text = f.read()
        with open(os.path.join(folder, name if name.endswith(".txt") else name + ".txt"), "wb") as f:
            f.write(crlf(text))

    # The zip holds the folder itself, so that it unpacks into one place.
    files = folder_files(folder)
    top = os.path.basename(os.path.normpath(folder))
    with zipfile.ZipFile(args.zip, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        for rel in files:
            z.write(os.path.join(folder, rel), os.path.join(top, rel))

    write_nsis_lists(folder, files, args.nsis_files, args.nsis_unfiles)
    # The licence page: ours, then what the README says of Qt's.
    with open(args.nsis_licence, "wb") as f:
        f.write(crlf(licence + "\n\n" + readme[readme.index("Licences\n"):]))

    windows = sorted(k for k, v in found.items() if v is None)
    print("stage.py: %d files in %s; Windows' own DLLs imported: %s" % (len(files), folder, ", ".join(windows)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
