#!/bin/sh
# Builds the Qt for Windows (x86_64, MinGW-w64) that the Windows build links, from Debian's own
# qt6-base source package (the version of this machine's Qt, whose moc and rcc the build uses),
# into the cache folder where scripts/windows-qt.sh finds it. On two cores about 40 minutes for
# Qt 6.4, 80 for Qt 6.8.
# The system's apt sources stay as they are: the source package comes through a private list.
# Usage: scripts/build-windows-qt.sh [--prepare-only]   (--prepare-only: fetch, patch, configure)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
cache=${CADDELOW_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/caddelow}
work="$cache/windows-qt-build"
start=$(date +%s)
elapsed() { echo "$(( ($(date +%s) - start) / 60 )) min $(( ($(date +%s) - start) % 60 )) s"; }

# The host Qt's Debian version (6.4.2+dfsg-10 on Debian 12, 6.8.2+dfsg-9+deb13u2 on 13) and its
# upstream one; scripts/windows-qt.sh uses a Qt for Windows only when the two Qts agree.
version=$(dpkg-query -W -f='${Version}' qt6-base-dev)
qt_version=${version#*:}
qt_version=${qt_version%%[+~-]*}
prefix="$cache/windows-qt-built/qt-$qt_version-mingw-w64-x86_64"
echo "Building Qt $version for Windows into $prefix (40 to 80 minutes on two cores)"
case $qt_version in
    6.4.*) fix=qt-windows-plugin-directwrite3-needs-direct2d.patch version_options=-DFEATURE_direct2d=OFF ;;
    *) fix= version_options= ;;
esac
# What the build folder was configured with: a build left unfinished goes on only with the same.
configuration="$version $fix $version_options"
# A build of the same version that an earlier run left unfinished (a stopped session, say) goes
# on where it stopped; anything else starts afresh.
if [ -f "$work/configured" ] && [ "$(cat "$work/configured")" = "$configuration" ]; then
    echo "Going on with the unfinished build of Qt $version in $work"
else
    rm -rf "$work" && mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial"

    # A private list with the deb-src entry of this Debian release; nothing under /etc/apt changes.
    . /etc/os-release
    cat >"$work/apt/sources.list" <<LIST
deb-src http://deb.debian.org/debian $VERSION_CODENAME main
deb-src http://deb.debian.org/debian-security $VERSION_CODENAME-security main
deb-src http://deb.debian.org/debian $VERSION_CODENAME-updates main
LIST
    apt_private() {
        apt-get -q -o Dir::Etc::SourceList="$work/apt/sources.list" -o Dir::Etc::SourceParts=/dev/null \
            -o Dir::State::Lists="$work/apt/lists" -o Dir::Cache="$work/apt/cache" \
            -o APT::Sandbox::User="$(id -un)" -o Debug::NoLocking=1 "$@"
    }
    apt_private update
    (cd "$work" && apt_private source "qt6-base=$version")
    source_dir=$(find "$work" -maxdepth 1 -type d -name 'qt6-base-*' | head -n 1)
    [ -n "$source_dir" ] || { echo "apt-get source gave no qt6-base folder" >&2; exit 1; }
    echo "Source unpacked with Debian's patches in $source_dir ($(elapsed))"

    # Qt 6.4 is built with Direct2D off, as the shared Qt for Windows is; its Windows platform plugin
    # then fails to link (it uses the DirectWrite font database, which QtGui builds only with
    # Direct2D): our patch. Later Qts keep Direct2D and DirectWrite as Qt builds them: Qt 6.8's
    # QtGui does not compile with Direct2D off, whether DirectWrite is on
    # (qwindowsfontdatabasebase.cpp) or off (qwindowsfontdatabase_p.h).
    if [ -n "$fix" ]; then
        patch -d "$source_dir" -p1 <"$here/cmake/windows/$fix"
    fi

    # Shared, release; only what the notifier needs. Debian removed the tablet sources.
    cmake -S "$source_dir" -B "$work/build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
        -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
        -DFEATURE_pkg_config=OFF -DFEATURE_sql=OFF -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF \
        -DFEATURE_xml=OFF -DFEATURE_dbus=OFF -DINPUT_opengl=no -DFEATURE_opengl=OFF -DFEATURE_vulkan=OFF \
        -DFEATURE_tabletevent=OFF -DFEATURE_androiddeployqt=OFF \
        -DFEATURE_openssl=OFF -DFEATURE_icu=OFF -DFEATURE_zstd=OFF -DFEATURE_glib=OFF \
        -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_png=OFF \
        -DFEATURE_system_jpeg=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_freetype=OFF \
        -DFEATURE_system_doubleconversion=OFF -DFEATURE_system_textmarkdownreader=OFF $version_options \
        >"$work/configure.log" 2>&1 || { tail -n 40 "$work/configure.log"; exit 1; }
    echo "$configuration" >"$work/configured"
fi
echo "Configured ($(elapsed)); log in $work/configure.log"
[ "${1:-}" = --prepare-only ] && exit 0

nice -n 19 ninja -C "$work/build" -j"$(nproc)"
rm -rf "$cache/windows-qt-built"
cmake --install "$work/build" --strip >/dev/null
rm -rf "$work"
echo "Qt for Windows built in $(elapsed): $prefix"
