#!/usr/bin/env bash
# Makes the Debian package from a configured and built tree, in a temporary
# folder, and checks what a user would get from it.
# Usage: check_deb.sh <build dir> <version> <library dir> [program...]
set -euo pipefail

build=$1 version=$2 libdir=$3
shift 3
programs=("$@")

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/out" >"$tmp/cpack.log" 2>&1; then
  cat "$tmp/cpack.log" >&2
  echo "FAIL: cpack could not make the package" >&2
  exit 1
fi
shopt -s nullglob
debs=("$tmp"/out/*.deb)
if [ ${#debs[@]} -ne 1 ]; then
  echo "FAIL: expected one .deb, got ${#debs[@]}" >&2
  ls -l "$tmp/out" >&2
  exit 1
fi
deb=${debs[0]}
echo "package: $(basename "$deb")"

# --- contents -------------------------------------------------------------
dpkg-deb -x "$deb" "$tmp/root"
root=$tmp/root
present() { [ -e "$root/$1" ] || fail "the package lacks /$1"; }

for program in "${programs[@]}"; do
  present "usr/bin/$program"
  [ -x "$root/usr/bin/$program" ] || fail "/usr/bin/$program is not executable"
done
present "usr/$libdir/libkdk.so.1"
present usr/include/kdk.h
present usr/share/applications/quillory.desktop
present usr/share/icons/hicolor/scalable/apps/quillory.svg
present usr/share/man/man1/quillory.1.gz
present usr/share/man/man1/kdk-sim.1.gz
present usr/share/quillory/examples/puredata/quillory-receiver.pd
present usr/share/quillory/examples/max/quillory-receiver.maxpat
present usr/share/doc/quillory/user-guide.md
[ -z "$(find "$root" -path '*/usr/local*' -print -quit)" ] || fail "the package puts files under /usr/local"

# Installed, every program must find all of its libraries, ours in the
# multiarch folder where the loader looks by default.
for program in "${programs[@]}"; do
  [ -e "$root/usr/bin/$program" ] || continue
  missing=$(LD_LIBRARY_PATH="$root/usr/$libdir" ldd "$root/usr/bin/$program" | grep 'not found' || true)
  [ -z "$missing" ] || fail "/usr/bin/$program: $missing"
  if readelf -d "$root/usr/bin/$program" | grep -Eq '\((RPATH|RUNPATH)\)'; then
    fail "/usr/bin/$program carries a library search path"
  fi
done

# --- desktop entry --------------------------------------------------------
desktop=$root/usr/share/applications/quillory.desktop
if [ -f "$desktop" ]; then
  out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
  [ -z "$out" ] || fail "desktop-file-validate: $out"
  exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
  if printf '%s\n' "${programs[@]}" | grep -qx quillory; then
    [ -x "$root/usr/bin/$exec_name" ] || fail "the desktop entry starts '$exec_name', which the package lacks"
  fi
fi

# --- man pages ------------------------------------------------------------
for page in quillory kdk-sim; do
  gz=$root/usr/share/man/man1/$page.1.gz
  [ -f "$gz" ] || continue
  gzip -t "$gz" || fail "$page.1.gz is not a valid gzip file"
  if command -v man >/dev/null; then
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$gz" 2>&1 >/dev/null || true)
    [ -z "$warnings" ] || fail "$page(1) renders with warnings: $warnings"
  fi
done

# --- control fields -------------------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = quillory ] || fail "Package is '$(field Package)'"
case "$(field Version)" in "$version"|"$version"-*) ;; *) fail "Version is '$(field Version)', expected $version" ;; esac
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Section)" ] || fail "no Section"
[ -n "$(field Description)" ] || fail "no Description"
depends=$(field Depends)
echo "Depends: $depends"
has_dep() { grep -Eq "(^|, )$1( |,|$)" <<<"$depends"; }
has_dep 'libc6' || fail "Depends lacks libc6 (were the dependencies computed from the binaries?)"
if printf '%s\n' "${programs[@]}" | grep -qx quillory; then
  has_dep 'libqt5(core|gui|widgets)5' || fail "Depends names no Qt 5 library"
  has_dep 'liboscpack1' || fail "Depends lacks liboscpack1"
fi
grep -q 'libkdk' <<<"$depends" && fail "Depends names libkdk, which the package itself holds"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "package checks passed"
