#!/bin/sh
# Builds the Debian package from a finished build, checks what it holds, what it depends on, its
# AppStream data and its program's hardening, installs the same layout into a staging folder and runs the installed
# notifier there once, on a private virtual desktop.
# Usage: run-package-test.sh <source-dir> <build-dir> <scratch-dir> <build type>
set -eu
src=$1 build=$2 out=$3 build_type=${4:-}
rm -rf "$out" && mkdir -p "$out"

fail() { echo "FAIL: $*"; exit 1; }

(cd "$build" && cpack -G DEB -B "$out/deb" >"$out/cpack.log" 2>&1) ||
    { cat "$out/cpack.log"; fail "cpack could not build the package"; }
deb=$(ls "$out"/deb/caddelow-notifier_*_*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || fail "no caddelow-notifier_*.deb was made"
echo "package: $(basename "$deb")"

dpkg-deb -c "$deb" | awk '{print $6}' >"$out/contents"
for file in ./usr/bin/CaddelowNotifier ./usr/share/applications/Caddelow.Notifier.desktop; do
    grep -qx "$file" "$out/contents" || fail "the package lacks $file"
done
for size in 16 24 32 48 64 128 256; do
    icon=./usr/share/icons/hicolor/${size}x${size}/apps/Caddelow.Notifier.png
    grep -qx "$icon" "$out/contents" || fail "the package lacks $icon"
done
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for library in libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 libqt6dbus6; do
    echo "$depends" | grep -q "$library" || fail "Depends does not name $library"
done
[ "$(dpkg-deb -f "$deb" Package)" = caddelow-notifier ] || fail "wrong package name"
dpkg-deb -x "$deb" "$out/unpacked"
if command -v desktop-file-validate >/dev/null 2>&1; then
    desktop-file-validate "$out/unpacked/usr/share/applications/Caddelow.Notifier.desktop" ||
        fail "the menu entry is not a valid desktop entry"
fi

# The AppStream data that software centres list: valid, with this version, and launching the
# package's menu entry.
metainfo=usr/share/metainfo/invalid.caddelow.notifier.metainfo.xml
grep -qx "./$metainfo" "$out/contents" || fail "the package lacks /$metainfo"
command -v appstreamcli >/dev/null 2>&1 || fail "appstreamcli (appstream) is not installed"
for validation in validate validate-tree; do
    target="$out/unpacked/$metainfo"
    [ $validation = validate-tree ] && target="$out/unpacked"
    appstreamcli $validation --no-net "$target" >"$out/appstream.txt" 2>&1 ||
        { cat "$out/appstream.txt"; fail "appstreamcli $validation finds errors or warnings"; }
done
launched=$(sed -n 's|.*<launchable type="desktop-id">\(.*\)</launchable>.*|\1|p' "$out/unpacked/$metainfo")
[ -f "$out/unpacked/usr/share/applications/$launched" ] ||
    fail "the AppStream data launches ${launched:-nothing}, which the package lacks"
grep -q "<release version=\"$(dpkg-deb -f "$deb" Version)\" date=\"[0-9-]*\"/>" \
    "$out/unpacked/$metainfo" || fail "the AppStream data's release is not the package's version"
echo "AppStream: $(appstreamcli --version), $(tail -n 1 "$out/appstream.txt")"

# A build for the debugger is not hardened; every other one is, as Debian builds its packages.
if [ "$build_type" != Debug ]; then
    sh "$src/tests/package/check-hardening.sh" "$out/unpacked/usr/bin/CaddelowNotifier" "$build" ||
        fail "the package's program lacks hardening that dpkg-buildflags offers"
fi

# The installed layout, staged, runs.
DESTDIR="$out/stage" cmake --install "$build" --prefix /usr >"$out/install.log" 2>&1 ||
    { cat "$out/install.log"; fail "cmake --install failed"; }
notifier="$out/stage/usr/bin/CaddelowNotifier"
[ -x "$notifier" ] || fail "cmake --install did not put the notifier in bin/"
. "$src/scripts/virtual-desktop.sh"
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; stop_virtual_desktop' EXIT INT TERM
start_virtual_desktop
mkdir -p "$out/appdata" "$out/config" "$out/home"
mkdir -m 700 "$out/runtime"
HOME="$out/home" APPDATA="$out/appdata" XDG_CONFIG_HOME="$out/config" \
    XDG_RUNTIME_DIR="$out/runtime" DBUS_SESSION_BUS_ADDRESS="unix:path=$out/no-bus" \
    QT_FORCE_STDERR_LOGGING=1 "$notifier" >"$out/notifier.log" 2>&1 &
pid=$!
i=0
until grep -q 'Tick at' "$out/notifier.log"; do
    i=$((i + 1))
    [ $i -gt 100 ] && { cat "$out/notifier.log"; fail "the installed notifier did not run"; }
    sleep 0.2
done
grep -q "Exec=\"$notifier\"" "$out/config/autostart/CaddelowNotifier.desktop" ||
    fail "the installed notifier did not put itself into the autostart folder"
echo "PASS: the package holds the notifier, its menu entry, icons and AppStream data; the installed notifier runs"
