#!/bin/sh
# Prints the folder of the pinned Qt for Windows (MinGW-w64, x86_64) to build against, or nothing
# (and why, on standard error) when there is none. The pinned Qt is the archive that
# scripts/build-windows-qt.sh makes from the source in cmake/windows/qt-for-windows.pin: it
# carries that pin in its caddelow-qt-pin file and its own host tools in host/, and its DLLs have
# the MinGW runtime linked in, so the machine's own Qt plays no part in the Windows build.
#   CADDELOW_WINDOWS_QT set: that folder, or that .tar.xz unpacked once into the cache folder.
#   Otherwise: the archive that scripts/build-windows-qt.sh built into the cache folder, if any.
# A CADDELOW_WINDOWS_QT that is not the pinned archive gets one line saying so, and it is as if it
# were not set.
# Usage: scripts/windows-qt.sh [--pin-of <archive or folder>]   (--pin-of: print its pin line)
# Exit code 1: none, and scripts/build-windows-qt.sh can make one; 2: CADDELOW_WINDOWS_QT names
# no Qt for Windows (e.g. "none", or a missing file).
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
cache=${CADDELOW_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/caddelow}
pin=$(cat "$here/cmake/windows/qt-for-windows.pin")

# The one folder holding bin/Qt6Core.dll (or Qt6Core<infix>.dll) at or just below $1.
qt_root() {
    for candidate in "$1" "$1"/*; do
        for core in "$candidate"/bin/Qt6Core*.dll; do
            [ -f "$core" ] && { echo "$candidate"; return 0; }
        done
    done
    return 1
}

# The pin line of an archive (read from its first member, without unpacking the rest) or folder.
pin_of() {
    if [ -d "$1" ]; then
        root=$(qt_root "$1") && cat "$root/caddelow-qt-pin" 2>/dev/null
    else
        tar -xJOf "$1" --wildcards --occurrence=1 '*/caddelow-qt-pin' 2>/dev/null
    fi
}
if [ "${1:-}" = --pin-of ]; then
    pin_of "$2" || true
    exit 0
fi

# An archive unpacked once into the cache, in a folder named after its pin and its bytes.
unpacked() {
    sum=$(sha256sum "$1" | cut -c1-16)
    target="$cache/windows-qt/$(basename "$1" .tar.xz)-$sum"
    if [ ! -f "$target/.unpacked" ]; then
        rm -rf "$target" && mkdir -p "$target"
        tar -xJf "$1" -C "$target" || { echo "no Qt for Windows: cannot unpack $1" >&2; return 2; }
        touch "$target/.unpacked"
    fi
    qt_root "$target" || { echo "no Qt for Windows: $1 holds no bin/Qt6Core*.dll" >&2; return 2; }
}

# The archive that scripts/build-windows-qt.sh built, when it carries the pin.
built() {
    for archive in "$cache"/windows-qt-built/qt-*-mingw-w64-x86_64.tar.xz; do
        [ -f "$archive" ] && [ "$(pin_of "$archive")" = "$pin" ] && { unpacked "$archive"; exit $?; }
    done
    echo "no pinned Qt for Windows ($pin): CADDELOW_WINDOWS_QT names none and" \
        "scripts/build-windows-qt.sh has not built one" >&2
    exit 1
}

source=${CADDELOW_WINDOWS_QT:-}
[ -n "$source" ] || built
if [ ! -e "$source" ]; then
    echo "no Qt for Windows: $source (CADDELOW_WINDOWS_QT) does not exist" >&2
    exit 2
fi
if [ "$(pin_of "$source")" != "$pin" ]; then
    echo "Not using CADDELOW_WINDOWS_QT: $source is not the pinned Qt for Windows ($pin);" \
        "going on as if it were not set" >&2
    built
fi
if [ -d "$source" ]; then
    qt_root "$source"
else
    unpacked "$source"
fi
