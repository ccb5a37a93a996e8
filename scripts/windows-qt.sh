#!/bin/sh
# Prints the folder of a Qt for Windows (MinGW-w64, x86_64) to build against, or nothing (and why,
# on standard error) when there is none.
#   CADDELOW_WINDOWS_QT set: that folder, or that .tar.xz unpacked once into the cache folder.
#   Otherwise: the Qt that scripts/build-windows-qt.sh built into the cache folder, if any.
# A Qt for Windows is used only when its version is this machine's Qt's, whose moc and rcc the
# Windows build runs (their output needs the headers of the same version). When
# CADDELOW_WINDOWS_QT holds another version, one line says so and it is as if it were not set.
# Exit code 1: none, and scripts/build-windows-qt.sh can make one; 2: CADDELOW_WINDOWS_QT names
# no Qt for Windows (e.g. "none", or a missing file).
set -eu
cache=${CADDELOW_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/caddelow}

# The one folder holding bin/Qt6Core.dll at or just below $1.
qt_root() {
    for candidate in "$1" "$1"/*; do
        [ -f "$candidate/bin/Qt6Core.dll" ] && { echo "$candidate"; return 0; }
    done
    return 1
}

# The version of the Qt whose CMake package folder is $1 (lib/cmake/Qt6 or the system's).
qt_version() {
    sed -n 's/^set(PACKAGE_VERSION "\([0-9.]*\)")$/\1/p' "$1/Qt6ConfigVersionImpl.cmake" \
        "$1/Qt6ConfigVersion.cmake" 2>/dev/null | head -n 1
}
host_version=$(qt_version /usr/lib/x86_64-linux-gnu/cmake/Qt6)
[ -n "$host_version" ] || { echo "no Qt for Windows: this machine has no Qt 6 (qt6-base-dev)" >&2; exit 2; }

# The Qt that scripts/build-windows-qt.sh built, when it is of this machine's version.
built() {
    built_root=$(qt_root "$cache/windows-qt-built" 2>/dev/null) &&
        [ "$(qt_version "$built_root/lib/cmake/Qt6")" = "$host_version" ] &&
        { echo "$built_root"; exit 0; }
    echo "no Qt $host_version for Windows: CADDELOW_WINDOWS_QT names none of that version and" \
        "scripts/build-windows-qt.sh has not built one" >&2
    exit 1
}

source=${CADDELOW_WINDOWS_QT:-}
[ -n "$source" ] || built
if [ -d "$source" ]; then
    root=$(qt_root "$source") || { echo "no Qt for Windows: $source holds no bin/Qt6Core.dll" >&2; exit 2; }
elif [ -f "$source" ]; then
    # One folder per archive, named after its size and time, so that a new archive is unpacked anew.
    stamp=$(stat -c '%s-%Y' "$source")
    target="$cache/windows-qt/$(basename "$source" .tar.xz)-$stamp"
    if [ ! -f "$target/.unpacked" ]; then
        rm -rf "$target" && mkdir -p "$target"
        tar -xJf "$source" -C "$target" || { echo "no Qt for Windows: cannot unpack $source" >&2; exit 2; }
        touch "$target/.unpacked"
    fi
    root=$(qt_root "$target") || { echo "no Qt for Windows: $source holds no bin/Qt6Core.dll" >&2; exit 2; }
else
    echo "no Qt for Windows: $source (CADDELOW_WINDOWS_QT) does not exist" >&2
    exit 2
fi
version=$(qt_version "$root/lib/cmake/Qt6")
if [ "$version" != "$host_version" ]; then
    echo "Not using CADDELOW_WINDOWS_QT: it is Qt ${version:-of unknown version} for Windows and this" \
        "machine's Qt (moc, rcc) is $host_version; going on as if it were not set" >&2
    built
fi
echo "$root"
