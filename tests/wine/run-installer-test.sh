#!/bin/sh
# The Windows packages: CPack makes the ZIP and the NSIS installer; the installer runs silently
# under Wine and puts the notifier into Program Files\Caddelow; the installed notifier starts and
# docks in the tray; the uninstaller removes its files and the Startup link the notifier made.
# Usage: run-installer-test.sh <source-dir> <build-dir> <scratch-dir> <wine-prefix>
set -eu
src=$1 build=$2 out=$3 prefix=$4
export WINEPREFIX="$prefix"
. "$src/scripts/virtual-desktop.sh"
. "$src/tests/wine/wine-desktop.sh"

wineserver -w
rm -rf "$out" && mkdir -p "$out/appdata"
(cd "$build" && cpack -G "ZIP;NSIS" -B "$out/packages" >"$out/cpack.log" 2>&1) ||
    { cat "$out/cpack.log"; fail "cpack could not make the packages"; }
version=$(sed -n 's/^project(CaddelowNotifier VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
installer="$out/packages/CaddelowNotifier-$version-win64.exe"
zip="$out/packages/CaddelowNotifier-$version-win64.zip"
[ -f "$installer" ] || fail "no CaddelowNotifier-$version-win64.exe was made"
[ -f "$zip" ] || fail "no CaddelowNotifier-$version-win64.zip was made"
unzip -Z1 "$zip" | sed 's|^[^/]*/||' | grep -v '/$' | sort >"$out/zip-contents"
cat >"$out/expected-contents" <<LIST
CaddelowNotifier.exe
Qt6Core.dll
Qt6Gui.dll
Qt6Network.dll
Qt6Widgets.dll
imageformats/qgif.dll
imageformats/qico.dll
imageformats/qjpeg.dll
libgcc_s_seh-1.dll
libstdc++-6.dll
libwinpthread-1.dll
platforms/qwindows.dll
styles/qwindowsvistastyle.dll
LIST
diff "$out/expected-contents" "$out/zip-contents" || fail "the ZIP holds other files than these"
pass "CaddelowNotifier-$version-win64.exe and .zip; the ZIP holds exactly the notifier and what it needs"

startup=$(startup_folder)
rm -f "$startup/CaddelowNotifier.lnk"
folder="$prefix/drive_c/Program Files/Caddelow"
rm -rf "$folder"
unset DISPLAY
wine "$installer" /S >"$out/installer.log" 2>&1 || fail "the installer failed: $(cat "$out/installer.log")"
wait_for '[ -f "$folder/Uninstall.exe" ]' 300 || fail "no Uninstall.exe in Program Files\\Caddelow"
for file in $(cat "$out/expected-contents"); do
    [ -f "$folder/$file" ] || fail "the installer did not install $file"
done
pass "wine $(basename "$installer") /S installs the notifier into Program Files\\Caddelow"

start_docked_notifier "$folder/CaddelowNotifier.exe" "$(windows_path "$out/appdata")" \
    "$out/notifier.log"
[ -f "$startup/CaddelowNotifier.lnk" ] || fail "the installed notifier made no Startup link"
pass "the installed notifier runs, docks in the tray and puts its link into the Startup folder"
quit_from_menu || fail "the tray menu did not open"
wait_exit "$notifier_pid" 15 || fail "Quit did not end the notifier"
notifier_pid=

# The uninstaller copies itself away and returns at once: wait for what it removes.
wine "$folder/Uninstall.exe" /S >"$out/uninstaller.log" 2>&1 || fail "the uninstaller failed"
wait_for '[ ! -e "$folder/CaddelowNotifier.exe" ] && [ ! -e "$folder/Qt6Core.dll" ]' 300 ||
    fail "the uninstaller left the notifier's files: $(ls "$folder")"
[ ! -e "$startup/CaddelowNotifier.lnk" ] || fail "the uninstaller left the Startup link"
pass "the uninstaller removes the notifier's files and its Startup link"
