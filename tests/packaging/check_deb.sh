#!/usr/bin/env bash
# Makes the Debian package from a configured and built tree, in a temporary
# folder, and checks what a user would get from it: its files, lintian,
# AppStream and desktop entry validation, an installation with dpkg into a
# private root, and the program started from the installed desktop entry.
# Usage: check_deb.sh <build dir> <version> <private library dir> <python|-> <form> [program...]
#   python and the window's form (app/mainwindow.ui) run the end-to-end
#   driver on the installed desktop entry; "-" leaves that out.
# Exit status 77 (skipped) when a checking tool is missing and nothing failed.
set -euo pipefail

build=$1 version=$2 libdir=$3 python=$4 form=$5
shift 5
here=$(cd "$(dirname "$0")" && pwd)
programs=("$@")

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0 skipped=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
skip() { echo "SKIPPED: $*"; skipped=$((skipped + 1)); }
has_program() { printf '%s\n' "${programs[@]}" | grep -qx "$1"; }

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
present usr/share/applications/quillory.desktop
present usr/share/metainfo/invalid.quillory.quillory.metainfo.xml
present usr/share/doc/quillory/copyright
present usr/share/doc/quillory/changelog.Debian.gz
present usr/share/icons/hicolor/scalable/apps/quillory.svg
present usr/share/man/man1/quillory.1.gz
present usr/share/man/man1/kdk-sim.1.gz
present usr/share/man/man1/quillory-relay.1.gz
present usr/share/quillory/examples/puredata/quillory-receiver.pd
present usr/share/quillory/examples/puredata/quillory-relay.pd
present usr/share/quillory/examples/max/quillory-receiver.maxpat
present usr/share/doc/quillory/user-guide.md
[ -z "$(find "$root" -path '*/usr/local*' -print -quit)" ] || fail "the package puts files under /usr/local"

# libkdk is private: nothing of it where other programs' loaders or
# compilers would find it.
[ -z "$(find "$root" -name 'libkdk*' ! -path "*/usr/$libdir/*" -print -quit)" ] ||
  fail "libkdk outside /usr/$libdir: $(find "$root" -name 'libkdk*' ! -path "*/usr/$libdir/*")"
[ ! -e "$root/usr/include" ] || fail "the package installs headers: $(find "$root/usr/include" -type f)"

# Every program finds all of its libraries through its own RUNPATH, relative
# to itself, so the unpacked tree works without any search path set.
for program in "${programs[@]}"; do
  [ -e "$root/usr/bin/$program" ] || continue
  missing=$(env -u LD_LIBRARY_PATH ldd "$root/usr/bin/$program" | grep 'not found' || true)
  [ -z "$missing" ] || fail "/usr/bin/$program: $missing"
  runpath=$(readelf -d "$root/usr/bin/$program" | sed -n 's/.*(\(RPATH\|RUNPATH\)).*\[\(.*\)\]/\1 \2/p')
  case "$runpath" in
    ""|"RUNPATH \$ORIGIN/"*) ;;
    *) fail "/usr/bin/$program: library search path '$runpath' (only a RUNPATH relative to \$ORIGIN)" ;;
  esac
done
if has_program quillory; then
  found=$(env -u LD_LIBRARY_PATH ldd "$root/usr/bin/quillory" | sed -n 's/^\s*libkdk\.so\.1 => \(\S*\) .*/\1/p')
  [ -n "$found" ] && [ "$(readlink -f "$found")" = "$(readlink -f "$root/usr/$libdir/libkdk.so.1")" ] ||
    fail "quillory does not find libkdk in /usr/$libdir: '$found'"
fi

# --- desktop entry --------------------------------------------------------
desktop=$root/usr/share/applications/quillory.desktop
if [ -f "$desktop" ]; then
  out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
  [ -z "$out" ] || fail "desktop-file-validate: $out"
  exec_name=$(sed -n 's/^TryExec=//p' "$desktop")
  if has_program quillory; then
    [ -x "$root/usr/bin/$exec_name" ] || fail "the desktop entry tries '$exec_name', which the package lacks"
  fi
fi

# --- AppStream metainfo -----------------------------------------------------
metainfo=$root/usr/share/metainfo/invalid.quillory.quillory.metainfo.xml
if [ -f "$metainfo" ]; then
  if command -v appstreamcli >/dev/null; then
    out=$(appstreamcli validate --no-net --no-color "$metainfo" 2>&1) || fail "appstreamcli validate: $out"
  else
    skip "appstreamcli is not installed"
  fi
  grep -q "<release version=\"$version\"" "$metainfo" || fail "the metainfo has no release $version"
fi

# --- man pages ------------------------------------------------------------
for page in quillory kdk-sim quillory-relay; do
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
if has_program quillory; then
  has_dep 'libqt5(core|gui|widgets)5' || fail "Depends names no Qt 5 library"
  has_dep 'liboscpack1' || fail "Depends lacks liboscpack1"
fi
grep -q 'libkdk' <<<"$depends" && fail "Depends names libkdk, which the package itself holds"
suggests=$(field Suggests)
for s in liblo-tools puredata; do
  grep -Eq "(^|, )$s( |,|$)" <<<"$suggests" || fail "Suggests lacks $s: '$suggests'"
done
changelog=$root/usr/share/doc/quillory/changelog.Debian.gz
if [ -f "$changelog" ]; then
  entry=$(zcat "$changelog" | head -1)
  [[ $entry == "quillory ($(field Version))"* ]] || fail "the changelog's last entry is '$entry', the package $(field Version)"
fi

# --- lintian ----------------------------------------------------------------
# Clean means no error and no warning; an override needs its reason, a
# comment, right above it.
if command -v lintian >/dev/null; then
  # Status 1 means tags were found (read below); anything else above 0 is
  # lintian failing to check at all.
  rc=0
  lintian --allow-root --tag-display-limit 0 "$deb" >"$tmp/lintian.log" 2>&1 || rc=$?
  [ "$rc" -le 1 ] || fail "lintian could not check the package (status $rc): $(cat "$tmp/lintian.log")"
  if grep -E '^[EW]: ' "$tmp/lintian.log" >/dev/null; then
    fail "lintian: $(grep -E '^[EW]: ' "$tmp/lintian.log")"
  fi
  overrides=$root/usr/share/lintian/overrides/quillory
  if [ -f "$overrides" ]; then
    unexplained=$(awk '/^[^#]/ && NF && prev !~ /^#/ {print} {prev = $0}' "$overrides")
    [ -z "$unexplained" ] || fail "lintian overrides without a reason above them: $unexplained"
  fi
else
  skip "lintian is not installed"
fi

# --- installed with dpkg ----------------------------------------------------
# Into a private root with its own package database, so that the test needs
# no lock on the machine's and leaves it alone; dependencies are the
# machine's, which the build already has.
inst=$tmp/installed
mkdir -p "$inst/var/lib/dpkg/info" "$inst/var/lib/dpkg/updates" "$inst/var/lib/dpkg/triggers"
touch "$inst/var/lib/dpkg/status"
dpkg_root=(dpkg --force-not-root --force-depends --instdir="$inst" --admindir="$inst/var/lib/dpkg")
if "${dpkg_root[@]}" -i "$deb" >"$tmp/dpkg.log" 2>&1; then
  status=$("${dpkg_root[@]}" -s quillory | sed -n 's/^Status: //p')
  [ "$status" = "install ok installed" ] || fail "dpkg reports quillory as '$status'"
  if [ "$python" = - ] && has_program quillory; then
    skip "starting from the desktop entry needs python3"
  elif has_program quillory; then
    # The local engine plays the driver's script: no engine port is needed.
    set +e
    "$python" "$here/../app/e2e_profiles.py" --profile kavori --form "$form" \
      --quillory "$inst/usr/bin/quillory" --desktop-entry "$inst/usr/share/applications/quillory.desktop"
    rc=$?
    set -e
    case $rc in
      0) ;;
      77) skip "starting from the desktop entry" ;;
      *) fail "started from the installed desktop entry (status $rc)" ;;
    esac
  fi
  if "${dpkg_root[@]}" --purge quillory >>"$tmp/dpkg.log" 2>&1; then
    left=$(find "$inst" -mindepth 1 ! -path "$inst/var/lib/dpkg*" ! -type d)
    [ -z "$left" ] || fail "files left after purging: $left"
  else
    fail "dpkg --purge: $(cat "$tmp/dpkg.log")"
  fi
else
  fail "dpkg -i: $(cat "$tmp/dpkg.log")"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
if [ "$skipped" -ne 0 ]; then
  echo "package checks passed, $skipped skipped"
  exit 77
fi
echo "package checks passed"
