#!/bin/sh
# The Windows packages: CPack makes the ZIP and the NSIS installer; the installer runs silently
# under Wine, puts the notifier into Program Files\Caddelow and a Start-menu entry for it; the
# installed notifier starts, docks in the tray and moves the Startup link that started the ZIP's
# copy over to itself; the uninstaller removes its files, the Start-menu entry, the Startup link
# and the notifier's registration.
# Usage: run-installer-test.sh <source-dir> <build-dir> <scratch-dir> <wine-prefix> <wine-run>
#        <wintool.exe>
set -eu
src=$1 build=$2 out=$3 prefix=$4 wine_run=$5 wintool=$6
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
CaddelowNotifier.png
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

# The user ran the ZIP's copy first: its Startup link starts that copy.
unzip -q "$zip" -d "$out/zip"
zip_copy=$(find "$out/zip" -name CaddelowNotifier.exe)
startup=$(startup_folder)
mkdir -p "$startup"
rm -f "$startup/CaddelowNotifier.lnk"
"$wine_run" "$wintool" makelink "$(windows_path "$startup/CaddelowNotifier.lnk")" \
    "$(windows_path "$zip_copy")" "the ZIP's copy" >/dev/null 2>&1 || fail "wintool made no link"

folder="$prefix/drive_c/Program Files/Caddelow"
rm -rf "$folder"
unset DISPLAY
# Wine's links keep no properties: its trace shows the installer setting the entry's id.
WINEDEBUG=-all,fixme+shell wine "$installer" /S >"$out/installer.log" 2>&1 ||
    fail "the installer failed: $(cat "$out/installer.log")"
wait_for '[ -f "$folder/Uninstall.exe" ]' 300 || fail "no Uninstall.exe in Program Files\\Caddelow"
for file in $(cat "$out/expected-contents"); do
    [ -f "$folder/$file" ] || fail "the installer did not install $file"
done
pass "wine $(basename "$installer") /S installs the notifier into Program Files\\Caddelow"

# The Start-menu entry, in the folder the installer chose (all users' for an administrator).
find "$prefix/drive_c/ProgramData" "$prefix/drive_c/users" -name "Caddelow Notifier.lnk" >"$out/start-menu-entries"
[ "$(wc -l <"$out/start-menu-entries")" -eq 1 ] ||
    fail "not one Start-menu entry \"Caddelow Notifier\": $(cat "$out/start-menu-entries")"
entry=$(cat "$out/start-menu-entries")
case $entry in
*"/Start Menu/Programs/Caddelow Notifier/Caddelow Notifier.lnk") ;;
*) fail "the Start-menu entry lies in $entry" ;;
esac
"$wine_run" "$wintool" link "$(windows_path "$entry")" >"$out/entry.raw" 2>/dev/null ||
    fail "the Start-menu entry does not load as a shell link"
tr -d '\r' <"$out/entry.raw" >"$out/entry.txt"
[ "$(sed -n 1p "$out/entry.txt")" = 'C:\Program Files\Caddelow\CaddelowNotifier.exe' ] ||
    fail "the Start-menu entry starts $(sed -n 1p "$out/entry.txt")"
[ "$(sed -n 2p "$out/entry.txt")" = 'C:\Program Files\Caddelow' ] ||
    fail "the Start-menu entry's working folder is $(sed -n 2p "$out/entry.txt")"
grep -q 'propertystore_SetValue' "$out/installer.log" && grep -q 'propertystore_Commit' "$out/installer.log" ||
    fail "the installer did not set the Start-menu entry's application user-model id"
pass "the Start-menu entry \"Caddelow Notifier\" starts the installed notifier and gets its id"

start_docked_notifier "$folder/CaddelowNotifier.exe" "$(windows_path "$out/appdata")" \
    "$out/notifier.log"
"$wine_run" "$wintool" link "$(windows_path "$startup/CaddelowNotifier.lnk")" >"$out/link.raw" 2>/dev/null ||
    fail "the Startup link does not load as a shell link"
tr -d '\r' <"$out/link.raw" >"$out/link.txt"
# The test started the installed notifier through drive Z:, so the link names it that way.
[ "$(sed -n 1p "$out/link.txt")" = "$(windows_path "$folder/CaddelowNotifier.exe")" ] ||
    fail "the Startup link starts $(sed -n 1p "$out/link.txt" | tr '\\' /)"
[ "$(sed -n 2p "$out/link.txt")" = "$(windows_path "$folder")" ] ||
    fail "the Startup link's working folder is $(sed -n 2p "$out/link.txt" | tr '\\' /)"
[ "$(sed -n 3p "$out/link.txt")" = "Caddelow Notifier — runs in the system tray" ] ||
    fail "the Startup link's description is $(sed -n 3p "$out/link.txt")"
log_has "$out/notifier.log" "Startup shortcut created:" || fail "no log line names the new link"
pass "the installed notifier runs, docks, and moves the Startup link from the ZIP's copy to itself"
quit_from_menu || fail "the tray menu did not open"
wait_exit "$notifier_pid" 15 || fail "Quit did not end the notifier"
notifier_pid=

# The uninstaller copies itself away and returns at once: wait for what it removes.
wine "$folder/Uninstall.exe" /S >"$out/uninstaller.log" 2>&1 || fail "the uninstaller failed"
wait_for '[ ! -e "$folder/CaddelowNotifier.exe" ] && [ ! -e "$folder/Qt6Core.dll" ]' 300 ||
    fail "the uninstaller left the notifier's files: $(ls "$folder")"
[ ! -e "$startup/CaddelowNotifier.lnk" ] || fail "the uninstaller left the Startup link"
# The Start-menu folder is emptied after the files.
wait_for '[ ! -e "$entry" ]' 300 || fail "the uninstaller left the Start-menu entry"
! wine reg query 'HKCU\Software\Classes\AppUserModelId\Caddelow.Notifier' >/dev/null 2>&1 ||
    fail "the uninstaller left the registration of the id Caddelow.Notifier"
pass "the uninstaller removes the notifier's files, its Start-menu entry, Startup link and registration"
