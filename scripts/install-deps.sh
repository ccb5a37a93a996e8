#!/bin/sh
# Installs the Debian packages that building, running and testing the notifier need, by names
# that Debian 12 and 13 both have.
# Usage: scripts/install-deps.sh [build|run|test]  (each level includes the one before)
set -eu

level=${1:-test}

packages="build-essential cmake qt6-base-dev libgl-dev libxcb1-dev"
# A private virtual desktop with a tray host, for running without a desktop and for the tests.
packages="$packages xvfb xauth trayer fonts-dejavu-core imagemagick"
if [ "$level" = test ]; then
    packages="$packages faketime xdotool icoutils tzdata"
    # The process tests write a vast PNG with zlib, row by row.
    packages="$packages zlib1g-dev"
    # The Wine installer and restart tests read the tile file back as JSON.
    packages="$packages python3"
    # A private session bus for the desktop-notification and StatusNotifier tests; the package
    # test's tools.
    packages="$packages dbus-daemon file desktop-file-utils"
    # A faulty disk of the tests' own (FUSE) for the write-back's process tests.
    packages="$packages fuse3 python3-fusepy"
    # The Windows build: cross-built with MinGW-w64 (the -posix compilers, which Qt needs) and
    # Ninja, with the pinned Qt for Windows and its own host tools; its tests and its installer run
    # under Wine; NSIS makes the installer. scripts/build-windows-qt.sh, when it must build that
    # Qt, unpacks its source with dpkg-dev and makes its build roots with debootstrap.
    packages="$packages g++-mingw-w64-x86-64 g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64"
    packages="$packages ninja-build wine wine64 nsis unzip xz-utils dpkg-dev debootstrap"
    # The packages: Debian's checker; two builds compared (git lists the checkout's files;
    # strip-nondeterminism normalises the ZIP; diffoscope shows what differs); the Windows
    # programs signed, and the throw-away certificates of the signing test.
    packages="$packages lintian git strip-nondeterminism diffoscope-minimal osslsigncode openssl"
    # hardening-check, on the .deb's program; appstreamcli validates its AppStream data; wixl
    # makes the MSI (with msitools' msibuild, and faketime above for its dates) and msiinfo reads
    # it back.
    packages="$packages devscripts appstream wixl msitools"
    # The sanitizer build and the fuzz targets.
    packages="$packages clang libclang-rt-dev llvm"
fi

missing=""
for p in $packages; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    case "$status" in
        *"install ok installed"*) ;;
        *) missing="$missing $p" ;;
    esac
done
[ -z "$missing" ] && exit 0

echo "Installing:$missing"
as_root=""
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null 2>&1 || { echo "Run as root, or install:$missing" >&2; exit 1; }
    as_root=sudo
fi
export DEBIAN_FRONTEND=noninteractive
$as_root apt-get update -q
# shellcheck disable=SC2086
$as_root apt-get install -y -q --no-install-recommends $missing
