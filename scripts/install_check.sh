#!/usr/bin/env bash
# Checks what `cmake --install` and `cpack -G DEB` make of an existing build folder, without a second
# build: the desktop entry validates, icons, language files and README land where the desktop and the
# program look, the package declares its dependencies and would install, and the installed and the
# packaged executables start offscreen, find their language files and end in order on SIGTERM.
# Usage: install_check.sh [build folder]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${BUILD_DIR:-$top/build}}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fail() { echo "install_check: $*" >&2; exit 1; }

check_tree() { # prefix
  local p=$1
  desktop-file-validate "$p/share/applications/OrvenManager.desktop" || fail "desktop entry does not validate"
  for s in 16 22 24 32 48 64 128 256; do
    [ -s "$p/share/icons/hicolor/${s}x${s}/apps/OrvenManager.png" ] || fail "icon ${s}x${s} missing"
  done
  [ -s "$p/share/icons/hicolor/scalable/apps/OrvenManager.svg" ] || fail "scalable icon missing"
  for l in English Korean; do
    [ -s "$p/share/OrvenManager/language/manager/$l.ini" ] || fail "language file $l missing"
  done
  ls "$p"/share/doc/*/README.md >/dev/null 2>&1 || fail "README missing"
  [ -x "$p/bin/OrvenManager" ] || fail "executable missing"
}

# Starts an executable offscreen in a fresh home with the event log on, waits for its start row,
# sends SIGTERM and expects status 0, the end row in the workbook in English from the installed
# language file, and no lock left behind.
start_and_stop() { # executable name
  local exe=$1 home="$tmp/home-$2"
  mkdir -p "$home/data/OrvenManager" "$home/config" "$home/runtime" "$home/log"
  chmod 700 "$home/runtime"
  printf '[DEFAULT]\nLANGUAGE=English\n[LOG]\nUSED=1\nPATH=%s\nAPP_INFO=1\n' "$home/log" \
    > "$home/data/OrvenManager/OrvenManager.ini"
  XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/runtime" \
    QT_QPA_PLATFORM=offscreen "$exe" > "$home/out.txt" 2>&1 &
  local pid=$! i
  for i in $(seq 1 150); do # up to 30 s on a loaded machine
    ls "$home"/log/*.xls >/dev/null 2>&1 && break
    kill -0 "$pid" 2>/dev/null || { cat "$home/out.txt" >&2; fail "$2: the program ended at start"; }
    sleep 0.2
  done
  ls "$home"/log/*.xls >/dev/null 2>&1 || { kill -KILL "$pid"; fail "$2: no workbook after 30 s"; }
  kill -TERM "$pid"
  local status=0
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || { cat "$home/out.txt" >&2; fail "$2: exit status $status after SIGTERM"; }
  [ ! -e "$home/data/OrvenManager/OrvenManager.lock" ] || fail "$2: lock file left behind"
  local book rows
  book=$(ls "$home"/log/*.xls | head -1)
  rows=$(/usr/bin/python3 "$top/tests/records/read_xls.py" xlrd "$book")
  grep -q '"The program started."' <<<"$rows" || fail "$2: no English start row (language files not found?)"
  grep -q '"The program ended."' <<<"$rows" || fail "$2: no end row after SIGTERM"
}

echo "install_check: installing to a temporary prefix"
cmake --install "$build" --prefix "$tmp/prefix" > /dev/null
check_tree "$tmp/prefix"
start_and_stop "$tmp/prefix/bin/OrvenManager" prefix

echo "install_check: building the Debian package"
(cd "$build" && cpack -G DEB -B "$tmp/pkg" > "$tmp/cpack.log" 2>&1) || { cat "$tmp/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$tmp"/pkg/*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
for d in libqt6widgets6 libqt6network6 qt6-qpa-plugins fonts-nanum-coding libc6; do
  grep -q "$d" <<<"$depends" || fail "package does not depend on $d: $depends"
done
apt-get install --simulate -q "$deb" > "$tmp/simulate.log" 2>&1 || { cat "$tmp/simulate.log" >&2; fail "package would not install"; }
dpkg-deb -x "$deb" "$tmp/root"
check_tree "$tmp/root/usr"
start_and_stop "$tmp/root/usr/bin/OrvenManager" package
echo "install_check: $(basename "$deb") OK"
