#!/bin/sh
# Prints the folder of a Qt for Windows (MinGW-w64, x86_64) to build against, or nothing (and why,
# on standard error) when there is none.
#   CADDELOW_WINDOWS_QT set: that folder, or that .tar.xz unpacked once into the cache folder.
#   Otherwise: the Qt that scripts/build-windows-qt.sh built into the cache folder, if any.
set -eu
cache=${CADDELOW_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/caddelow}

# The one folder holding bin/Qt6Core.dll at or just below $1.
qt_root() {
    for candidate in "$1" "$1"/*; do
        [ -f "$candidate/bin/Qt6Core.dll" ] && { echo "$candidate"; return 0; }
    done
    return 1
}

source=${CADDELOW_WINDOWS_QT:-}
if [ -z "$source" ]; then
    qt_root "$cache/windows-qt-built" 2>/dev/null && exit 0
    echo "no Qt for Windows: CADDELOW_WINDOWS_QT is not set and scripts/build-windows-qt.sh has not built one" >&2
    exit 1
fi
if [ -d "$source" ]; then
    qt_root "$source" && exit 0
    echo "no Qt for Windows: $source holds no bin/Qt6Core.dll" >&2
    exit 1
fi
if [ ! -f "$source" ]; then
    echo "no Qt for Windows: $source (CADDELOW_WINDOWS_QT) does not exist" >&2
    exit 1
fi
# One folder per archive, named after its size and time, so that a new archive is unpacked anew.
stamp=$(stat -c '%s-%Y' "$source")
target="$cache/windows-qt/$(basename "$source" .tar.xz)-$stamp"
if [ ! -f "$target/.unpacked" ]; then
    rm -rf "$target" && mkdir -p "$target"
    tar -xJf "$source" -C "$target" || { echo "no Qt for Windows: cannot unpack $source" >&2; exit 1; }
    touch "$target/.unpacked"
fi
qt_root "$target" || { echo "no Qt for Windows: $source holds no bin/Qt6Core.dll" >&2; exit 1; }
