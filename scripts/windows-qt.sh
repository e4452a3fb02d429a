#!/usr/bin/env bash
# Builds Qt 5 and oscpack for 64-bit Windows from Debian's own source packages
# (the Qt version the Linux build uses), with the posix-thread mingw-w64
# compilers, and caches them outside the clone. A later run whose Qt version,
# configure flags and recipe match reuses the cache.
#   scripts/windows-qt.sh            build or reuse; prints the prefix last
# QUILLORY_WINDOWS_CACHE overrides the cache folder (/var/cache/quillory).
# The machine's apt configuration is left alone: the source entries live in a
# private list beside the cache.
set -euo pipefail
trap 'echo "windows-qt.sh: failed at line $LINENO: $BASH_COMMAND" >&2' ERR
root=$(cd "$(dirname "$0")/.." && pwd)
cache=${QUILLORY_WINDOWS_CACHE:-/var/cache/quillory}
jobs=$(nproc 2>/dev/null || echo 2)
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# Only what the program and its Windows tests use. Debian's source has no
# wintab.h, hence no tablet events.
qt_flags=(
  -opensource -confirm-license -release -shared
  -xplatform win32-g++ -device-option CROSS_COMPILE=@tools@/x86_64-w64-mingw32-
  -nomake examples -nomake tests
  -no-opengl -no-dbus -no-icu -no-vulkan
  -qt-zlib -qt-pcre -qt-libpng -no-libjpeg -qt-freetype -qt-harfbuzz
  -no-feature-sql -no-feature-tabletevent -no-feature-printer
  -no-feature-concurrent -no-feature-xml
)
# qmake targets of qtbase's src/ (each pulls in the host tools it needs).
qt_targets=(sub-corelib sub-gui sub-widgets sub-network sub-testlib sub-winmain sub-plugins)
recipe=2   # bump when the steps below change what lands in the cache

qt_source_version=$(dpkg-query -W -f='${source:Version}' libqt5core5a)
osc_source_version=$(dpkg-query -W -f='${source:Version}' liboscpack-dev)
key=$(printf '%s\n' "$qt_source_version" "${qt_flags[@]}" "${qt_targets[@]}" "$recipe" |
      sha256sum | cut -c1-12)
qt_prefix=$cache/qt-${qt_source_version%%+*}-win64-$key
osc_key=$(printf '%s\n' "$osc_source_version" "$recipe" "$key" | sha256sum | cut -c1-12)
osc_prefix=$cache/oscpack-${osc_source_version%%-*}-win64-$osc_key

$sudo mkdir -p "$cache"
[ -w "$cache" ] || $sudo chown "$(id -u):$(id -g)" "$cache"

# The posix-thread compilers under the plain names Qt's mkspec asks for.
tools=$cache/mingw-posix
mkdir -p "$tools"
for t in gcc g++; do ln -sf "/usr/bin/x86_64-w64-mingw32-$t-posix" "$tools/x86_64-w64-mingw32-$t"; done
for t in ar ranlib strip windres objcopy nm ld; do
  ln -sf "/usr/bin/x86_64-w64-mingw32-$t" "$tools/x86_64-w64-mingw32-$t"
done

# Fetches a Debian source package into $2 through a private deb-src list that
# mirrors the machine's Debian entries (same URIs, suites and keys).
fetch_source() {
  local spec=$1 dest=$2 apt=$cache/apt
  mkdir -p "$apt/lists/partial" "$apt/sources.list.d"
  python3 - "$apt/sources.list.d/debian-src.sources" <<'EOF'
import glob, re, sys
stanzas = []
for path in sorted(glob.glob('/etc/apt/sources.list.d/*.sources')):
    for block in re.split(r'\n\s*\n', open(path).read()):
        fields = {}
        for line in block.splitlines():
            if line.startswith('#') or ':' not in line:
                continue
            k, v = line.split(':', 1)
            fields[k.strip()] = v.strip()
        if 'deb' in fields.get('Types', '').split() and 'debian' in fields.get('URIs', ''):
            fields['Types'] = 'deb-src'
            stanzas.append(fields)
if glob.glob('/etc/apt/sources.list'):
    for line in open('/etc/apt/sources.list'):
        m = re.match(r'\s*deb\s+(?:\[([^\]]*)\]\s+)?(\S+)\s+(\S+)\s+(.*)', line)
        if m and 'debian' in m.group(2):
            s = {'Types': 'deb-src', 'URIs': m.group(2), 'Suites': m.group(3),
                 'Components': m.group(4).strip()}
            for opt in (m.group(1) or '').split():
                k, _, v = opt.partition('=')
                if k == 'signed-by':
                    s['Signed-By'] = v
            stanzas.append(s)
if not stanzas:
    sys.exit('no Debian entry in /etc/apt/sources.list{,.d} to derive a deb-src entry from')
with open(sys.argv[1], 'w') as out:
    out.write('\n\n'.join('\n'.join(f'{k}: {v}' for k, v in s.items()) for s in stanzas) + '\n')
EOF
  local opts=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt/sources.list.d"
              -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache")
  [ "$(id -u)" -ne 0 ] || opts+=(-o "APT::Sandbox::User=root")
  mkdir -p "$apt/cache/archives/partial"
  apt-get "${opts[@]}" update -qq
  rm -rf "$dest" && mkdir -p "$dest"
  (cd "$dest" && apt-get "${opts[@]}" source -qq "$spec")
}

# What a user of the Windows program needs to know of this Qt: its licence
# and where its source comes from.
describe_qt() {
  mkdir -p "$qt_prefix/licenses"
  cp "$1/LICENSE.LGPL3" "$1/LICENSE.GPL3" "$qt_prefix/licenses/"
  cat >"$qt_prefix/licenses/QT-SOURCE.txt" <<EOF
The Qt libraries in this folder (Qt5Core.dll, Qt5Gui.dll, Qt5Widgets.dll and
the plug-ins in platforms\ and styles\) are Qt ${qt_source_version%%+*}, built
unchanged from Debian's source package qtbase-opensource-src, version
$qt_source_version, with Debian's patches applied. Any Debian mirror serves
that source, for example with:

    apt-get source qtbase-opensource-src=$qt_source_version

They were cross-compiled with Debian's mingw-w64 (posix threads) and Qt's
configure options:

    ${qt_flags[*]//@tools@\//}

Qt is licensed under the GNU Lesser General Public License version 3
(LICENSE.LGPL3.txt), which builds on the GNU General Public License
version 3 (LICENSE.GPL3.txt).
EOF
}

# A build whose prefix is its own folder installs nothing, and Debian's
# source keeps the public headers as one-line files that include the real
# ones from src/: put the real headers of the modules we use, and the
# target's mkspec, into the prefix, where Qt's CMake files look for them.
install_qt_headers() {
  python3 - "$1" "$qt_prefix" QtCore QtGui QtWidgets QtNetwork QtTest <<'EOF'
import os, re, shutil, sys
source, prefix, modules = sys.argv[1], sys.argv[2], sys.argv[3:]
for module in modules:
    top = os.path.join(source, "include", module)
    for base, _, names in os.walk(top):
        for name in names:
            path = os.path.join(base, name)
            target = os.path.join(prefix, "include", module, os.path.relpath(path, top))
            if os.path.exists(target):
                continue  # made by the build for this configuration
            with open(path, "rb") as f:
                text = f.read()
            forward = re.fullmatch(rb'#include "(\.\./[^"]+)"\s*', text)
            if forward:
                with open(os.path.normpath(os.path.join(base, forward.group(1).decode())), "rb") as f:
                    text = f.read()
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb") as f:
                f.write(text)
for spec in ("common", "win32-g++"):
    shutil.copytree(os.path.join(source, "mkspecs", spec), os.path.join(prefix, "mkspecs", spec), dirs_exist_ok=True)
EOF
  # Qt's CMake files name the source's folders too; the prefix now has it all.
  rm -f "$qt_prefix"/lib/cmake/*/ExtraSourceIncludes.cmake
  echo 'set(_qt5_corelib_extra_includes "${_qt5Core_install_prefix}/mkspecs/win32-g++")' \
    >"$qt_prefix/lib/cmake/Qt5Core/Qt5CoreConfigExtrasMkspecDir.cmake"
}

t0=$SECONDS
if [ -f "$qt_prefix/.done" ]; then
  echo "windows-qt.sh: reusing Qt $qt_source_version for Windows in $qt_prefix" >&2
else
  echo "windows-qt.sh: building Qt $qt_source_version for Windows into $qt_prefix (about half an hour)" >&2
  src=$cache/src/qtbase
  fetch_source "qtbase-opensource-src=$qt_source_version" "$src"
  srcdir=$(find "$src" -maxdepth 1 -mindepth 1 -type d -name 'qtbase*' | head -n 1)
  rm -rf "$qt_prefix" && mkdir -p "$qt_prefix"
  flags=("${qt_flags[@]//@tools@/$tools}")
  # A prefix build: Qt is built where it is used, with nothing to install.
  (cd "$qt_prefix" && "$srcdir/configure" -prefix "$qt_prefix" "${flags[@]}") >"$cache/qt-configure.log" 2>&1 ||
    { tail -n 40 "$cache/qt-configure.log" >&2; exit 1; }
  make -C "$qt_prefix" -j "$jobs" sub-src-qmake_all >"$cache/qt-build.log" 2>&1 ||
    { tail -n 40 "$cache/qt-build.log" >&2; exit 1; }
  make -C "$qt_prefix/src" -j "$jobs" "${qt_targets[@]}" >>"$cache/qt-build.log" 2>&1 ||
    { tail -n 40 "$cache/qt-build.log" >&2; exit 1; }
  find "$qt_prefix" -name '*.o' -delete
  install_qt_headers "$srcdir"
  describe_qt "$srcdir"
  rm -rf "$src"
  touch "$qt_prefix/.done"
  # Only the build that matches is kept.
  for old in "$cache"/qt-*-win64-*; do
    [ "$old" = "$qt_prefix" ] || rm -rf -- "$old"
  done
  echo "windows-qt.sh: built Qt in $((SECONDS - t0)) s" >&2
fi

t0=$SECONDS
if [ -f "$osc_prefix/.done" ]; then
  echo "windows-qt.sh: reusing oscpack $osc_source_version for Windows in $osc_prefix" >&2
else
  echo "windows-qt.sh: building oscpack $osc_source_version for Windows into $osc_prefix" >&2
  src=$cache/src/oscpack
  fetch_source "oscpack=$osc_source_version" "$src"
  srcdir=$(find "$src" -maxdepth 1 -mindepth 1 -type d -name 'oscpack*' | head -n 1)
  rm -rf "$osc_prefix"
  # Its own CMake files build the library (and tests that do not build for
  # Windows); they install nothing, so the library and headers are copied in
  # Debian's layout.
  cmake -S "$srcdir" -B "$src/build" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64-x86_64.cmake" >"$cache/oscpack-build.log" 2>&1 &&
  cmake --build "$src/build" -j "$jobs" --target oscpack >>"$cache/oscpack-build.log" 2>&1 ||
    { tail -n 40 "$cache/oscpack-build.log" >&2; exit 1; }
  mkdir -p "$osc_prefix/lib" "$osc_prefix/include/oscpack/osc" "$osc_prefix/include/oscpack/ip"
  cp "$src/build/liboscpack.a" "$osc_prefix/lib/"
  cp "$srcdir"/osc/*.h "$osc_prefix/include/oscpack/osc/"
  cp "$srcdir"/ip/*.h "$osc_prefix/include/oscpack/ip/"
  rm -rf "$src"
  touch "$osc_prefix/.done"
  for old in "$cache"/oscpack-*-win64-*; do
    [ "$old" = "$osc_prefix" ] || rm -rf -- "$old"
  done
  echo "windows-qt.sh: built oscpack in $((SECONDS - t0)) s" >&2
fi
echo "$qt_prefix;$osc_prefix"
