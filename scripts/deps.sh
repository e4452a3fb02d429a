#!/usr/bin/env bash
# Installs the Debian 12 packages that Quillory needs to build, run and test.
# Does nothing when they are all present.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  qtbase5-dev qtbase5-dev-tools
  liboscpack-dev
  puredata-core               # runs the Pure Data receiver patch in its test
  dpkg-dev file               # dpkg-shlibdeps for the package's dependencies
  desktop-file-utils          # desktop-file-validate for the package test
  liblo-tools                 # oscdump: an independent OSC receiver for the tests
  xvfb xauth xdotool x11-utils # a real X display for the end-to-end tests
  procps iproute2 util-linux  # ps, ip, unshare
  clang libclang-rt-14-dev    # libFuzzer and the fuzz builds
  valgrind                    # memory checks of long runs
  python3                     # the end-to-end test drivers (standard library only)
)

# Test only: a decimal-comma locale (de_DE.UTF-8) for the diagnostic-line tests.
packages+=(locales-all)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}" >&2
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq "${missing[@]}"
