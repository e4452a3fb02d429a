#!/usr/bin/env bash
# Installs the Debian 12 packages that Quillory needs. Does nothing when they
# are all present.
#   scripts/deps.sh run    what building and running quillory and kdk-sim need
#   scripts/deps.sh        that, and everything the tests, benchmarks and
#                          sanitizer and fuzz builds need
set -euo pipefail

run_packages=(
  build-essential cmake pkg-config
  qtbase5-dev qtbase5-dev-tools
  liboscpack-dev
  qtwayland5                  # Qt's Wayland platform, for desktops that ask Qt for it
  fonts-liberation            # the window's narrow font, Liberation Sans Narrow
)

# Only for the tests, benchmarks and checking builds.
packages=(
  puredata-core               # runs the Pure Data receiver patch in its test
  dpkg-dev file               # dpkg-shlibdeps for the package's dependencies
  desktop-file-utils          # desktop-file-validate for the package test
  lintian appstream           # lintian and appstreamcli for the package test
  liblo-tools                 # oscdump: an independent OSC receiver for the tests
  xvfb xauth xdotool x11-utils # a real X display for the end-to-end tests
  procps iproute2 util-linux  # ps, ip, unshare
  clang libclang-rt-14-dev    # libFuzzer and the fuzz builds
  valgrind                    # memory checks of long runs
  python3                     # the end-to-end test drivers (standard library only)
  locales-all                 # a decimal-comma locale (de_DE.UTF-8) for the diagnostic-line tests
)

# The run set leaves out recommendations (a GTK theme bridge, translations):
# a desktop has them already, and they are not needed to build or run.
apt_options=()
case "${1:-all}" in
  run) packages=() apt_options=(--no-install-recommends) ;;
  all) ;;
  *) echo "usage: $0 [run|all]" >&2; exit 2 ;;
esac
missing=()
for p in "${run_packages[@]}" "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}" >&2
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq "${apt_options[@]}" "${missing[@]}"
