#!/bin/sh
# Builds the one Qt for Windows (x86_64, MinGW-w64) that every Windows package ships, from the
# pinned Debian source in cmake/windows/qt-for-windows.pin, into
#   <cache>/windows-qt-built/qt-<version>-mingw-w64-x86_64.tar.xz
# where scripts/windows-qt.sh finds it. The archive holds, below one top folder:
#   the Qt for Windows (Core, Gui, Widgets, Network, Test and their plugins), built by Debian 13's
#   MinGW-w64 (GCC 14, mingw-w64 12), every DLL named with the pin's infix (Qt6Core<infix>.dll)
#   and that MinGW's C/C++ runtime linked into each, so that none has a name another program's
#   Qt or runtime has;
#   host/  Qt's host tools of the same source (moc, rcc, uic, ...), built on Debian 12 so that
#          they run on 12 and 13; the Windows build's QT_HOST_PATH;
#   THIRD-PARTY-NOTICES.txt  what the DLLs hold, with versions and licence texts;
#   caddelow-qt-pin  the pin it was built from, one line, as in the pin file.
# Each part is built in a minbase root of the Debian release it needs, made once with debootstrap
# into the cache, so the script works the same from a bare Debian 12 or 13 (as root). Debian's
# mirror is the one this machine's apt uses; the pin and its hash decide what is built.
# Usage: scripts/build-windows-qt.sh
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
cache=${CADDELOW_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/caddelow}
work="$cache/windows-qt-build"
start=$(date +%s)
elapsed() { echo "$(( ($(date +%s) - start) / 60 )) min $(( ($(date +%s) - start) % 60 )) s"; }
[ "$(id -u)" -eq 0 ] || { echo "Run as root: the build installs Debian packages and may chroot" >&2; exit 1; }

read -r package version checksum layout <"$here/cmake/windows/qt-for-windows.pin"
qt_version=${version%%[+~-]*}
top="qt-$qt_version-mingw-w64-x86_64"
archive="$cache/windows-qt-built/$top.tar.xz"
echo "Building $package $version (Qt $qt_version, $layout) for Windows into $archive"

. /etc/os-release
here_release=$VERSION_CODENAME
# The Debian mirror and the security mirror that this machine's apt takes, by the suites it knows.
mirror_for() {
    apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 2>/dev/null |
        awk -v suite="$1" '$2 == suite { print $1; exit }'
}
mirror=$(mirror_for "$here_release")
security=$(mirror_for "$here_release-security")
[ -n "$mirror" ] || { echo "apt knows no mirror for Debian $here_release (apt-get indextargets)" >&2; exit 1; }

# Runs the script's own steps in a minbase root of Debian $1 (bookworm or trixie), made once
# with debootstrap: always a root, never this machine itself, so that what is built depends on
# the pin and the release alone, and every path in it is the same (/qt) wherever it is built.
in_release() {
    release=$1
    shift
    root="$cache/windows-qt-roots/$release"
    if [ ! -f "$root/.made" ]; then
        echo "Making a minbase root of Debian $release in $root (once) ($(elapsed))"
        command -v debootstrap >/dev/null 2>&1 || apt_install debootstrap
        rm -rf "$root" && mkdir -p "$root"
        debootstrap --variant=minbase "$release" "$root" "$mirror" >"$cache/windows-qt-roots/$release.log" 2>&1 ||
            { tail -n 20 "$cache/windows-qt-roots/$release.log" >&2; echo "debootstrap failed" >&2; exit 1; }
        {
            echo "deb $mirror $release main"
            echo "deb $mirror $release-updates main"
            [ -z "$security" ] || echo "deb $security $release-security main"
        } >"$root/etc/apt/sources.list"
        touch "$root/.made"
    fi
    mkdir -p "$root/proc" "$root/dev" "$root/qt"
    trap 'release_root "$root"' EXIT
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev" && mount --make-rslave "$root/dev"
    mount --bind "$work" "$root/qt"
    cp -L /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
    set +e
    chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 \
        SOURCE_DATE_EPOCH="$SOURCE_DATE_EPOCH" sh /qt/steps.sh "$@"
    status=$?
    set -e
    release_root "$root"
    trap - EXIT
    return $status
}
# Whatever an earlier run left mounted in a root comes off before the work folder is removed.
release_root() {
    for m in "$1/qt" "$1/dev" "$1/proc"; do
        if grep -q " $m " /proc/mounts; then umount -R -l "$m"; fi
    done
}
for release in bookworm trixie; do release_root "$cache/windows-qt-roots/$release"; done
apt_install() {
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$@" >/dev/null ||
        { apt-get update -q >/dev/null && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$@" >/dev/null; }
}

# 1. The source, by its pinned version, checked against the pinned hash of its .dsc; dpkg-source
# checks each tarball against the .dsc and applies Debian's patches.
rm -rf "$work" && mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/source"
command -v dpkg-source >/dev/null 2>&1 || apt_install dpkg-dev
{
    echo "deb-src $mirror trixie main"
    echo "deb-src $mirror trixie-updates main"
    [ -z "$security" ] || echo "deb-src $security trixie-security main"
} >"$work/apt/sources.list"
apt_private() {
    apt-get -q -o Dir::Etc::SourceList="$work/apt/sources.list" -o Dir::Etc::SourceParts=/dev/null \
        -o Dir::State::Lists="$work/apt/lists" -o Dir::Cache="$work/apt/cache" \
        -o APT::Sandbox::User="$(id -un)" -o Debug::NoLocking=1 "$@"
}
apt_private update >/dev/null
(cd "$work/source" && apt_private source --download-only "$package=$version" >/dev/null) || {
    echo "$package $version is not on $mirror (any more): a new Debian revision is a new pin," \
        "or take the files from snapshot.debian.org into $work/source" >&2
    exit 1
}
dsc="$work/source/${package}_${version#*:}.dsc"
echo "${checksum#sha256:}  $dsc" | sha256sum -c --quiet - ||
    { echo "$dsc does not have the pinned hash $checksum" >&2; exit 1; }
dpkg-source -x "$dsc" "$work/source/qt" >/dev/null
patch -d "$work/source/qt" -p1 -s <"$here/cmake/windows/qt-entrypoint-without-stack-protector.patch"
# Dates inside what is built come from the source's own changelog entry.
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$work/source/qt/debian/changelog" -STimestamp)
export SOURCE_DATE_EPOCH
echo "Source checked and unpacked ($(elapsed))"

cp "$here/scripts/build-windows-qt-steps.sh" "$work/steps.sh"
cp "$here/cmake/mingw-w64-x86_64.cmake" "$work/mingw-w64-x86_64.cmake"
cp "$here/cmake/windows/qt-for-windows.pin" "$work/pin"
mkdir -p "$work/stage/$top"

# 2. The host tools, on Debian 12.
in_release bookworm host-tools "$top" >"$work/host-tools.log" 2>&1 ||
    { tail -n 40 "$work/host-tools.log" >&2; echo "The host tools failed to build" >&2; exit 1; }
echo "Host tools built on Debian 12 ($(elapsed))"

# 3. Qt for Windows with its runtime and notices, on Debian 13.
in_release trixie windows "$top" >"$work/windows.log" 2>&1 ||
    { tail -n 40 "$work/windows.log" >&2; echo "Qt for Windows failed to build" >&2; exit 1; }
echo "Qt for Windows built on Debian 13 ($(elapsed))"
cp "$here/scripts/qt-notices.py" "$work/qt-notices.py"
in_release trixie notices "$top" >"$work/notices.log" 2>&1 ||
    { tail -n 40 "$work/notices.log" >&2; echo "The notices could not be written" >&2; exit 1; }

# 4. One archive whose bytes depend on its files alone.
mkdir -p "$cache/windows-qt-built"
tar -C "$work/stage" --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
    --format=gnu -cf - "$top/caddelow-qt-pin" --exclude="$top/caddelow-qt-pin" "$top" |
    xz -T1 -6 >"$archive.partial"
mv "$archive.partial" "$archive"
rm -rf "$work"
echo "Qt for Windows built in $(elapsed) on $(nproc) cores: $archive"
