#!/usr/bin/env bash
# Builds Quillory for 64-bit Windows with Debian's mingw-w64, against a Qt and
# an oscpack built from Debian's own sources (scripts/windows-qt.sh, cached
# outside the clone), packs what a Windows user gets, and checks all of it
# under wine against the Linux builds of the same code:
#   - build-windows/quillory-<version>-win64.zip, a folder that runs from
#     anywhere, and quillory-<version>-win64-setup.exe, an installer for the
#     current user (tests/packaging/check_windows_package.py checks both: the
#     manifest, every imported DLL, the window, OSC and diagnostic lines byte
#     for byte against the Linux program, the Abort box, the icon and version
#     resources, install, upgrade, a running program, uninstall);
#   - the program's tests that need nothing POSIX, run under wine by ctest;
#   - quillory-relay.exe forwards to Linux receivers, byte for byte;
#   - the C client plays a script through the local engine, bit for bit
#     (also in locales with a decimal comma);
#   - Windows client <-> Linux kdk-sim and Linux client <-> kdk-sim.exe give
#     the same events and values as Linux <-> Linux;
#   - a refused port fails at once, a silent listener within the 3 s bound.
# Everything but the cached Qt, the wine prefix included, lives in
# build-windows/ and is made afresh on every run; wine runs headless, without
# a terminal, on private X displays.
set -euo pipefail
# A step that fails says which, even where its own output goes to a log.
trap 'echo "windows.sh: failed at line $LINENO: $BASH_COMMAND" >&2' ERR
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build-windows
jobs=$(nproc 2>/dev/null || echo 2)
version=$(sed -n 's/^project(Quillory VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

# --- Tools -----------------------------------------------------------------
bash scripts/deps.sh run
packages=(g++-mingw-w64-x86-64-posix wine64 fonts-wine python3 dpkg-dev nsis
          librsvg2-bin icoutils xvfb xauth xdotool x11-utils)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}" >&2
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver64 || command -v wineserver || echo /usr/lib/wine/wineserver64)

# --- Qt and oscpack for Windows (built once, then reused) -----------------------
prefixes=$(bash scripts/windows-qt.sh | tail -n 1)
qt=${prefixes%;*}
oscpack=${prefixes#*;}

# --- Builds ----------------------------------------------------------------
mkdir -p "$out"
toolchain=$root/cmake/toolchains/mingw-w64-x86_64.cmake
# The engine library, the simulator and the plain-C clients, both systems.
cmake -S "$root" -B "$out/linux" -DQUILLORY_BUILD_PROGRAM=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$out/linux" -j "$jobs" >/dev/null
cmake -S "$root" -B "$out/win" -DQUILLORY_BUILD_PROGRAM=OFF -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" >/dev/null
cmake --build "$out/win" -j "$jobs" >/dev/null
# The Linux program, the reference for the Windows one.
cmake -S "$root" -B "$out/linux-app" -DCMAKE_BUILD_TYPE=Release \
  -DQUILLORY_BUILD_TESTS=OFF -DQUILLORY_BUILD_BENCH=OFF >/dev/null
cmake --build "$out/linux-app" -j "$jobs" --target quillory kdk-sim >/dev/null
# The Windows program and its portable tests, run by ctest through wine.
cmake -S "$root" -B "$out/win-app" -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_FIND_ROOT_PATH="$qt;$oscpack" -DCMAKE_PREFIX_PATH="$qt;$oscpack" \
  -DQUILLORY_BUILD_BENCH=OFF -DCMAKE_CROSSCOMPILING_EMULATOR="$out/wine-run" >/dev/null
cmake --build "$out/win-app" -j "$jobs" >/dev/null
# What a user ships of the engine side: the programs with kdk.dll and the
# compiler's run-time DLLs beside them.
runtime_dlls=()
for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
  runtime_dlls+=("$(x86_64-w64-mingw32-g++-posix -print-file-name="$dll")")
done
bin=$out/win/bin
rm -rf "$bin" && mkdir -p "$bin"
cp "$out/win/kdk/kdk.dll" "$out/win/tools/kdk-sim/kdk-sim.exe" "$out/win/tools/quillory-relay/quillory-relay.exe" \
   "$out/win/kdk_c_client.exe" "$out/win/remote_client.exe" "${runtime_dlls[@]}" "$bin/"

# --- The package: a zip and an installer ------------------------------------------
name=quillory-$version-win64
zip=$out/$name.zip
setup=$out/$name-setup.exe
icon=$out/win-app/app/quillory.ico  # made by the build from packaging/quillory.svg
python3 "$root/packaging/windows/stage.py" --folder "$out/$name" --zip "$zip" \
  --nsis-files "$out/nsis-files.nsh" --nsis-unfiles "$out/nsis-unfiles.nsh" --nsis-licence "$out/nsis-licence.txt" \
  --version "$version" --qt "$qt" --objdump x86_64-w64-mingw32-objdump --strip x86_64-w64-mingw32-strip \
  $(for dll in "${runtime_dlls[@]}"; do printf -- '--dll-dir %s ' "$(dirname "$dll")"; done) \
  --program "$out/win-app/app/quillory.exe" --kdk "$out/win-app/kdk/kdk.dll" \
  --exe "$out/win-app/tools/kdk-sim/kdk-sim.exe" --exe "$out/win-app/tools/quillory-relay/quillory-relay.exe" \
  --root "$root"
makensis -V2 -DVERSION="$version" -DOUTFILE="$setup" -DFILES="$out/nsis-files.nsh" \
  -DUNFILES="$out/nsis-unfiles.nsh" -DLICENCE="$out/nsis-licence.txt" -DICON="$icon" \
  "$root/packaging/windows/quillory.nsi"
echo "windows.sh: $(du -k "$zip" | cut -f1) KiB $zip, $(du -k "$setup" | cut -f1) KiB $setup"

# --- Wine, headless and self-contained ---------------------------------------
work=$out/wine
rm -rf "$work"
mkdir -p "$work/home" "$work/run"
# Wine also registers every font fontconfig knows, and Qt would draw in a
# Linux family that no Windows user has: fontconfig is shown wine's own
# fonts (Tahoma, which "MS Shell Dlg 2" maps to) and nothing else.
cat >"$work/fonts.conf" <<EOF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <dir>/usr/share/wine/fonts</dir>
  <cachedir>$work/fontconfig</cachedir>
</fontconfig>
EOF
export WINEPREFIX=$work/prefix HOME=$work/home XDG_CACHE_HOME=$work/home/.cache \
       XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share \
       WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64 FONTCONFIG_FILE=$work/fonts.conf
unset DISPLAY WAYLAND_DISPLAY
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  "$wineserver" -k 2>/dev/null || true
}
trap cleanup EXIT
run_wine() { "$wine" "$@" </dev/null; }
# A fresh prefix's first start can fail while wine is still setting it up;
# a second start finds it made.
if ! run_wine wineboot --init >"$work/wineboot.log" 2>&1 || ! "$wineserver" -w; then
  echo "wineboot failed once, starting it again:" >&2
  cat "$work/wineboot.log" >&2
  run_wine wineboot --init >"$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log" >&2; exit 1; }
  "$wineserver" -w
fi
cd "$work/run"

# ctest's way into wine for the Qt tests: Qt's and the compiler's DLLs and
# kdk.dll on the program's path, Qt's plug-ins where Qt looks for them, and
# Qt's own Windows platform on the X display that wine draws on. Without a
# console, Qt Test logs to the debugger, so its log goes to a file that is
# then printed.
winpath() { printf 'Z:%s' "${1//\//\\}"; }
cat >"$out/wine-run" <<EOF
#!/bin/sh
export WINEPREFIX='$WINEPREFIX' HOME='$HOME' XDG_CACHE_HOME='$XDG_CACHE_HOME' XDG_CONFIG_HOME='$XDG_CONFIG_HOME'
export XDG_DATA_HOME='$XDG_DATA_HOME' WINEDEBUG=-all WINEDLLOVERRIDES='$WINEDLLOVERRIDES' WINEARCH=win64
export FONTCONFIG_FILE='$FONTCONFIG_FILE'
export WINEPATH='$(winpath "$qt/bin");$(winpath "$(dirname "${runtime_dlls[0]}")");$(winpath "$(dirname "${runtime_dlls[2]}")");$(winpath "$out/win-app/kdk")'
export QT_PLUGIN_PATH='$(winpath "$qt/plugins")' QT_QPA_PLATFORM=windows
log=\$(mktemp)
'$wine' "\$@" -o "Z:\$log,txt" </dev/null
status=\$?
cat "\$log"; rm -f "\$log"
exit \$status
EOF
chmod +x "$out/wine-run"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ms() { echo $(( $(date +%s%N) / 1000000 )); }

# 1. The local engine, bit for bit, in the C locale and with decimal commas.
for locale in "" German_Germany.1252 French_France.1252; do
  if out1=$(run_wine "$bin/kdk_c_client.exe" $locale 2>&1); then
    echo "local engine${locale:+ ($locale)}: ${out1//$'\r'/}"
  else
    fail "local engine${locale:+ ($locale)}: ${out1//$'\r'/}"
  fi
done

# 2. Across the two systems.
script=$work/run/values.kds
cat >"$script" <<'EOF'
# every key, awkward values
0 connected user=3
0 state blink=1 winkRight=1 lookRight=1 lookDown=1 eyelidLeft=0.1 eyelidRight=0.333333343 eyeHorizontal=-1 eyeVertical=1e-45 lowerFace=0x80 lowerFacePower=0.7 upperFace=0x20 upperFacePower=1 action=2 actionPower=0.25
20 state lowerFace=0x800 lowerFacePower=3.4028235e38 action=4096 actionPower=-0
40 state eyeHorizontal=-1.17549435e-38 eyeVertical=16777217 upperFace=0x40 action=8192 actionPower=1
60 state action=-1 upperFace=2147483647 lowerFace=-2147483648 eyelidLeft=nan(0x123)
80 disconnected user=3
EOF
events=6

# Starts a simulator (a command line) on a free port; sets sim_port.
start_sim() {
  local log=$1; shift
  : >"$log"  # there before the first look, however late the start
  "$@" --port 0 --script "$script" </dev/null >"$log" 2>&1 &
  pids+=($!)
  sim_port=""
  for _ in $(seq 1 300); do
    sim_port=$(sed -n 's/.*listening on [^ ]*:\([0-9]*\).*/\1/p' "$log" | head -n 1)
    [ -n "$sim_port" ] && return 0
    sleep 0.1
  done
  fail "simulator did not start: $(cat "$log")"
  return 1
}
linux_client() { "$out/linux/remote_client" 127.0.0.1 "$1" "$events" 20000; }
wine_client() { run_wine "$bin/remote_client.exe" 127.0.0.1 "$1" "$events" 20000 | tr -d '\r'; }

start_sim sim-linux.log "$out/linux/tools/kdk-sim/kdk-sim"
linux_port=$sim_port
start_sim sim-wine.log "$wine" "$bin/kdk-sim.exe"
wine_port=$sim_port
linux_client "$linux_port" >linux-linux.txt || fail "Linux client <-> Linux kdk-sim"
wine_client "$linux_port" >wine-linux.txt || fail "Windows client <-> Linux kdk-sim"
linux_client "$wine_port" >linux-wine.txt || fail "Linux client <-> kdk-sim.exe"
wine_client "$wine_port" >wine-wine.txt || fail "Windows client <-> kdk-sim.exe"
[ "$(wc -l <linux-linux.txt)" -eq "$events" ] || fail "reference run got $(wc -l <linux-linux.txt) of $events events"
for pair in wine-linux linux-wine wine-wine; do
  if cmp -s linux-linux.txt "$pair.txt"; then
    echo "link $pair: the same $events events and values as Linux <-> Linux"
  else
    fail "link $pair differs:"; diff linux-linux.txt "$pair.txt" || true
  fi
done

# 3. Connect failures, timed against the client's own start-up under wine.
startup=999999
for _ in 1 2; do
  t0=$(ms); run_wine "$bin/remote_client.exe" >/dev/null 2>&1 || true
  t=$(( $(ms) - t0 )); [ "$t" -lt "$startup" ] && startup=$t
done
free_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
t0=$(ms); refused=$(run_wine "$bin/remote_client.exe" 127.0.0.1 "$free_port" 1 2>refused.err | tr -d '\r') || true
refused_ms=$(( $(ms) - t0 ))
python3 -c 'import socket,time; s=socket.socket(); s.bind(("127.0.0.1",0)); s.listen(4); print(s.getsockname()[1], flush=True); time.sleep(60)' >silent.port &
pids+=($!)
for _ in $(seq 1 100); do [ -s silent.port ] && break; sleep 0.1; done
silent_port=$(cat silent.port)
t0=$(ms); silent=$(run_wine "$bin/remote_client.exe" 127.0.0.1 "$silent_port" 1 2>silent.err | tr -d '\r') || true
silent_ms=$(( $(ms) - t0 ))
echo "wine start-up and exit of the client alone: ${startup} ms (included in the two figures below)"
echo "refused port: '$refused' in ${refused_ms} ms; stderr: $(tr -d '\r' <refused.err)"
echo "silent listener: '$silent' in ${silent_ms} ms; stderr: $(tr -d '\r' <silent.err)"
[ "$refused" = "connect failed 8" ] && [ "$refused_ms" -lt $((startup + 1000)) ] || fail "refused port"
grep -q "kdk: cannot connect to 127.0.0.1:$free_port: connection refused" refused.err || fail "refused port: no line on stderr"
[ "$silent" = "connect failed 9" ] && [ "$silent_ms" -lt $((startup + 4000)) ] || fail "silent listener"

# 4. The relay forwards to Linux receivers, byte for byte.
if python3 "$root/tests/tools/relay_under_wine.py" "$bin/quillory-relay.exe" "$wine" >"$work/relay.log" 2>&1; then
  echo "relay: $(tail -n 1 "$work/relay.log")"
else
  cat "$work/relay.log"; fail "quillory-relay.exe under wine"
fi

# 4b. A recording made by quillory-relay.exe replays byte for byte, through
#     the relay and through kdk-sim.exe.
if python3 "$root/tests/tools/record_replay_check.py" "$bin/quillory-relay.exe" "$bin/kdk-sim.exe" "$wine" >"$work/record.log" 2>&1; then
  echo "record/replay: $(tail -n 1 "$work/record.log")"
else
  cat "$work/record.log"; fail "record and replay under wine"
fi

# 5. The program's portable tests, and the window at Windows' display scales
#    with Windows' own font.
"$wineserver" -k 2>/dev/null || true  # a new session draws on the next X display
if python3 "$root/tests/app/under_xvfb.py" --dpi 96 --platform windows -- \
     ctest --test-dir "$out/win-app" --output-on-failure --timeout 300 >"$work/ctest.log" 2>&1; then
  echo "tests under wine: $(grep -E 'tests passed' "$work/ctest.log")"
else
  cat "$work/ctest.log"; fail "tests under wine"
fi
if python3 "$root/tests/packaging/check_windows_scales.py" --wine-run "$out/wine-run" \
     --textfit "$out/win-app/tests/app/tst_mainwindowtextfit.exe" --folder "$out/$name" \
     --form "$root/app/mainwindow.ui" --screenshots "$out" >"$work/scales.log" 2>&1; then
  sed -n 's/^-- /scales under wine: /p' "$work/scales.log"
else
  cat "$work/scales.log"; fail "scales under wine"
fi

# 6. The package as a user gets it.
if python3 "$root/tests/packaging/check_windows_package.py" --zip "$zip" --installer "$setup" \
     --linux-quillory "$out/linux-app/app/quillory" --kdk-sim "$out/linux-app/tools/kdk-sim/kdk-sim" \
     --script "$script" --form "$root/app/mainwindow.ui" --screenshot "$out/quillory-wine.png" \
     --icon "$icon" --nsi "$root/packaging/windows/quillory.nsi"; then
  echo "package: every check passed"
else
  fail "package"
fi

# 7. The hostile cases that exist on Windows: scripts that are no file or
#    have a name outside the code page, hosts that misbehave, a flood, a
#    closed or unread standard output, rapid clicking; the figures as a table.
if python3 "$root/tests/reliability/hostile_under_wine.py" --bin "$bin" --pipe-holder "$out/win/pipe_holder.exe" \
     --linux-client "$out/linux/remote_client" --zip "$zip" --form "$root/app/mainwindow.ui" \
     --kdk-sim "$out/linux-app/tools/kdk-sim/kdk-sim" --table "$out/hostile-cases.md"; then
  echo "hostile cases under wine: every case held (table: $out/hostile-cases.md)"
else
  fail "hostile cases under wine"
fi

if [ "$failures" -ne 0 ]; then
  echo "windows.sh: $failures check(s) failed"
  exit 1
fi
echo "windows.sh: every check passed"
