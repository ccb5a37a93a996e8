#!/bin/sh
# The Windows packages: CPack makes the ZIP and the NSIS installer; the installer runs silently
# under Wine and puts the notifier into Program Files\Caddelow with one Add/Remove Programs entry
# and a Start-menu entry; the installed notifier starts, docks in the tray and moves the Startup
# link that started the ZIP's copy over to itself. Installed again over the running notifier,
# the installer closes it as "Quit" does, writes every file anew and starts the new notifier.
# Installed over an old notifier that cannot be asked to close (a stand-in that holds its file as
# Windows does), the installer ends it by force and starts the new notifier, which announces.
# Installed while the user's notifier runs from another folder and takes its time to end, it
# writes no file before that notifier has given up its claim. With the installed exe held open by
# another program, the upgrade and the uninstaller stop with an exit code that is not 0, leave
# every file as it was and start the notifier again. The uninstaller, with a notifier
# running, closes it and leaves nothing of it behind: no file, no process, no Start-menu entry, no
# Startup link, no registry entry. A program named CaddelowNotifier.exe that runs from another
# folder outlives the upgrades and the uninstall. The manager is in the folder first, with DLLs
# and a plugin under the names a Windows Qt program ships: the install, the upgrades and the
# uninstall leave each of its files as it was, it starts after each, and the notifier never loads
# its plugin. A file of the notifier's that another program holds stops the upgrade as a held exe
# does. A file of another program's under a name the package would write stops the install
# before anything changes; the files an earlier release left under names other programs' have
# go at the upgrade only when they are that release's bytes.
# Usage: run-installer-test.sh <source-dir> <build-dir> <scratch-dir> <wine-prefix> <wine-run>
#        <wintool.exe> <file name of the Qt version's native style plugin> <standin.exe>
#        <the stand-in manager's folder>
set -eu
src=$1 build=$2 out=$3 prefix=$4 wine_run=$5 wintool=$6 style_plugin=$7 standin=$8 manager=$9
export WINEPREFIX="$prefix"
. "$src/scripts/virtual-desktop.sh"
. "$src/tests/wine/wine-desktop.sh"

wineserver -w
rm -rf "$out" && mkdir -p "$out"
# The prefix's own tile folder, as a notifier that the installer starts sees the user's.
appdata="$prefix/drive_c/users/$(id -un)/AppData/Roaming"
mkdir -p "$appdata/Caddelow"
cat >"$appdata/Caddelow/tiles.json" <<JSON
[
    {"id": "later", "title": "Next Year", "targetDate": "2999-01-01"}
]
JSON
(cd "$build" && cpack -G "ZIP;NSIS" -B "$out/packages" >"$out/cpack.log" 2>&1) ||
    { cat "$out/cpack.log"; fail "cpack could not make the packages"; }
version=$(sed -n 's/^project(CaddelowNotifier VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
installer="$out/packages/CaddelowNotifier-$version-win64.exe"
zip="$out/packages/CaddelowNotifier-$version-win64.zip"
[ -f "$installer" ] || fail "no CaddelowNotifier-$version-win64.exe was made"
[ -f "$zip" ] || fail "no CaddelowNotifier-$version-win64.zip was made"
unzip -Z1 "$zip" | sed 's|^[^/]*/||' | grep -v '/$' | sort >"$out/zip-contents"
# Qt's DLLs and plugins carry the infix of the pinned Qt; the rest lies in the notifier's folder.
read -r _ qt_source_version _ qt_layout <"$src/cmake/windows/qt-for-windows.pin"
infix=${qt_layout#infix:}
infix=${infix%%,*}
sort >"$out/expected-contents" <<LIST
CaddelowNotifier.exe
CaddelowNotifier.png
CaddelowNotifier/THIRD-PARTY-NOTICES.txt
CaddelowNotifier/installed-files.txt
CaddelowNotifier/plugins/imageformats/qgif$infix.dll
CaddelowNotifier/plugins/imageformats/qico$infix.dll
CaddelowNotifier/plugins/imageformats/qjpeg$infix.dll
CaddelowNotifier/plugins/platforms/qwindows$infix.dll
CaddelowNotifier/plugins/styles/$style_plugin
Qt6Core$infix.dll
Qt6Gui$infix.dll
Qt6Network$infix.dll
Qt6Widgets$infix.dll
LIST
diff "$out/expected-contents" "$out/zip-contents" || fail "the ZIP holds other files than these"
# No DLL or program of the package needs a DLL under a name another program may ship.
unzip -q "$zip" -d "$out/zip-check"
shared_names=$(find "$out/zip-check" -name '*.dll' -o -name '*.exe' | while read -r binary; do
    x86_64-w64-mingw32-objdump -p "$binary" | sed -n 's/^[[:space:]]*DLL Name: //p' |
        grep -E '^(Qt6[A-Za-z]*\.dll|libstdc|libgcc|libwinpthread)' | grep -vE "^Qt6[A-Za-z]*$infix\.dll$" |
        sed "s|^|$(basename "$binary") needs |"
done)
rm -rf "$out/zip-check"
[ -z "$shared_names" ] || fail "the package needs DLLs other programs ship under these names: $shared_names"
pass "CaddelowNotifier-$version-win64.exe and .zip; the ZIP holds exactly the notifier and what it needs, under names of its own, none of it needing a DLL of a name other programs ship"
# The notices come from the pinned Qt for Windows: its source's version, what its DLLs bundle and
# the MinGW runtime; the installer's finish page offers them.
notices=$(unzip -p "$zip" '*/THIRD-PARTY-NOTICES.txt')
for mention in "qt6-base, version $qt_source_version" "LibPNG " "LibJPEG-turbo " "PCRE2 " \
    "GCC RUNTIME LIBRARY EXCEPTION" "winpthreads"; do
    printf '%s' "$notices" | grep -qF "$mention" || fail "the ZIP's notices do not mention $mention"
done
grep -qF 'MUI_FINISHPAGE_SHOWREADME "$INSTDIR\CaddelowNotifier\THIRD-PARTY-NOTICES.txt"' \
    "$out"/packages/_CPack_Packages/*/NSIS/project.nsi ||
    fail "the installer's finish page does not offer the third-party notices"
pass "the ZIP and the installer carry the pinned Qt's third-party notices"

# The setup's helper switches on the privilege that lets an administrator open the processes of
# other accounts (their notifiers), which the token holds switched off. Wine has one account, so
# only the token shows it; run while no notifier runs, as the helper asks this session's to close.
helper="$build/setup/CaddelowSetupHelper.exe"
wine "$helper" close 'C:\Nowhere\CaddelowNotifier.exe' >"$out/helper.log" 2>&1 ||
    fail "the helper found something to close where nothing runs: $(cat "$out/helper.log")"
grep -q "SeDebugPrivilege is on" "$out/helper.log" ||
    fail "the helper did not switch on SeDebugPrivilege: $(cat "$out/helper.log")"
pass "the setup's helper switches on SeDebugPrivilege, to reach other accounts' notifiers"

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
# The manager is there first: its program, its DLLs, its plugin and its settings.
mkdir -p "$folder"
cp -R "$manager/." "$folder/"
printf '[General]\nlanguage=en\n' >"$folder/Caddelow.ini"
manager_files="Caddelow.exe Caddelow.ini Qt6Core.dll libstdc++-6.dll platforms/qwindows.dll"
(cd "$folder" && md5sum $manager_files) >"$out/manager.md5"
# The files of the notifier in the folder, by their paths there.
notifier_files() {
    (cd "$folder" && find . -type f | sed 's|^\./||' | sort) |
        grep -vxF "$(printf '%s\n' $manager_files)" || true
}
# Every file of the manager as it was, and the manager starts (it needs each of them).
check_manager() {
    (cd "$folder" && md5sum -c --quiet "$out/manager.md5") >"$out/manager-check.log" 2>&1 ||
        fail "$1 changed the manager's files: $(cat "$out/manager-check.log")"
    wine 'C:\Program Files\Caddelow\Caddelow.exe' >"$out/manager.log" 2>&1 ||
        fail "the manager does not start after $1: $(cat "$out/manager.log")"
    grep -q "manager runs: core 6101, runtime 6102, platform 6103" "$out/manager.log" ||
        fail "the manager does not find its own DLLs after $1: $(cat "$out/manager.log")"
    plugin_markers=$(find "$prefix/drive_c/users" -name 'manager-plugin-in-*' 2>/dev/null)
    [ -z "$plugin_markers" ] || fail "the manager's plugin was loaded by another program: $plugin_markers"
}
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
aumid_key='HKCU\Software\Classes\AppUserModelId\Caddelow.Notifier'
# The notifier registers its id for the user at its start; an earlier test's notifier did too.
wine reg delete "$aumid_key" /f >/dev/null 2>&1 || true
unset DISPLAY
# Wine's links keep no properties, and its trace of their property store shows addresses only,
# neither key nor value: it shows that the installer set a value on the entry's property store
# and committed it, after it wrote the entry.
WINEDEBUG=-all,fixme+shell,trace+shcore wine "$installer" /S >"$out/installer.log" 2>&1 ||
    fail "the installer failed: $(cat "$out/installer.log")"
wait_for '[ -f "$folder/CaddelowNotifier-Uninstall.exe" ]' 300 ||
    fail "no CaddelowNotifier-Uninstall.exe in Program Files\\Caddelow"
for file in $(cat "$out/expected-contents"); do
    [ -f "$folder/$file" ] || fail "the installer did not install $file"
done
check_manager "the install"
pass "wine $(basename "$installer") /S installs the notifier into Program Files\\Caddelow beside the manager, whose files stay as they were and which starts"

# The Start-menu entry, in the folder the installer chose (all users' for an administrator).
find "$prefix/drive_c/ProgramData" "$prefix/drive_c/users" -name "Caddelow Notifier.lnk" >"$out/start-menu-entries"
[ "$(wc -l <"$out/start-menu-entries")" -eq 1 ] ||
    fail "not one Start-menu entry \"Caddelow Notifier\": $(cat "$out/start-menu-entries")"
menu_entry=$(cat "$out/start-menu-entries")
case $menu_entry in
*"/Start Menu/Programs/Caddelow Notifier/Caddelow Notifier.lnk") ;;
*) fail "the Start-menu entry lies in $menu_entry" ;;
esac
"$wine_run" "$wintool" link "$(windows_path "$menu_entry")" >"$out/menu-entry.raw" 2>/dev/null ||
    fail "the Start-menu entry does not load as a shell link"
tr -d '\r' <"$out/menu-entry.raw" >"$out/menu-entry.txt"
[ "$(sed -n 1p "$out/menu-entry.txt")" = 'C:\Program Files\Caddelow\CaddelowNotifier.exe' ] ||
    fail "the Start-menu entry starts $(sed -n 1p "$out/menu-entry.txt")"
[ "$(sed -n 2p "$out/menu-entry.txt")" = 'C:\Program Files\Caddelow' ] ||
    fail "the Start-menu entry's working folder is $(sed -n 2p "$out/menu-entry.txt")"
sed -n '/SHCreateStreamOnFileW.*Caddelow Notifier\.lnk/,$p' "$out/installer.log" |
    grep -A1 'propertystore_SetValue' | grep -q 'propertystore_Commit' ||
    fail "the installer set no value on the Start-menu entry's property store, or did not commit it"
pass "the Start-menu entry \"Caddelow Notifier\" starts the installed notifier; a value is set on its property store and committed (Wine shows neither key nor value)"

# The values of the installer's Add/Remove Programs entry, one "name type value" a line.
entry() { wine reg query "$uninstall_key\CaddelowNotifier" 2>/dev/null | tr -d '\r'; }
entries() { wine reg query "$uninstall_key" 2>/dev/null | tr -d '\r' | grep -ci caddelow || true; }
check_entry() {
    entry >"$out/entry.txt"
    grep -q "DisplayName.*REG_SZ.*Caddelow Notifier" "$out/entry.txt" || fail "Add/Remove Programs: no DisplayName"
    grep -q "DisplayVersion.*REG_SZ.*$version" "$out/entry.txt" || fail "Add/Remove Programs: no DisplayVersion $version"
    grep -q "Publisher.*REG_SZ.*Caddelow" "$out/entry.txt" || fail "Add/Remove Programs: no Publisher"
    grep -q "DisplayIcon.*REG_SZ.*Program Files.Caddelow.CaddelowNotifier.exe" "$out/entry.txt" ||
        fail "Add/Remove Programs: no DisplayIcon"
    size=$(sed -n 's/.*EstimatedSize.*REG_DWORD.*0x\([0-9a-f]*\).*/\1/p' "$out/entry.txt")
    [ -n "$size" ] && [ $((0x$size)) -gt 10000 ] || fail "Add/Remove Programs: EstimatedSize is ${size:-missing}"
    [ "$(entries)" = 1 ] || fail "Add/Remove Programs has $(entries) entries of the notifier"
}
check_entry
pass "one Add/Remove Programs entry with DisplayName, DisplayVersion, Publisher, DisplayIcon, EstimatedSize ($((0x$size)) KB)"

start_docked_notifier "$folder/CaddelowNotifier.exe" "$(windows_path "$appdata")" "$out/notifier.log"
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
wine reg query "$aumid_key" 2>/dev/null | tr -d '\r' | grep -q '^ *DisplayName *REG_SZ *Caddelow Notifier$' ||
    fail "the installed notifier did not register its id under $aumid_key"
pass "the installed notifier registers its id for the user"

# A program named CaddelowNotifier.exe in another folder (a copy of the notifier elsewhere; a
# stand-in that only waits, as two notifiers cannot run for one user): no setup may end it.
mkdir -p "$out/elsewhere"
cp "$standin" "$out/elsewhere/CaddelowNotifier.exe"
wine "$out/elsewhere/CaddelowNotifier.exe" wait >"$out/elsewhere.log" 2>&1 &
elsewhere_pid=$!
wait_for '[ "$(notifiers)" = 2 ]' 100 || fail "the stand-in in another folder does not run"
# The notifiers of this install, besides the one elsewhere.
installed_notifiers() {
    if kill -0 "$elsewhere_pid" 2>/dev/null; then echo $(($(notifiers) - 1)); else notifiers; fi
}
elsewhere_runs() { kill -0 "$elsewhere_pid" 2>/dev/null; }

# Every installed file gets an old time: the upgrade must write each one anew.
find "$folder" -type f -exec touch -d '2001-01-01 00:00' {} +
old_notifier=$notifier_pid
wine "$installer" /S >"$out/upgrade.log" 2>&1 || fail "the upgrade failed: $(cat "$out/upgrade.log")"
wait_exit "$old_notifier" 30 || fail "the upgrade left the old notifier running"
notifier_pid=
elsewhere_runs || fail "the upgrade ended the program of the same name in another folder"
[ "$exit_code" -eq 0 ] || fail "the upgrade ended the old notifier with $exit_code, not as Quit does"
stale=$(notifier_files | while read -r file; do
    [ -n "$(find "$folder/$file" -newermt '2001-01-02')" ] || echo "$file"
done)
[ -z "$stale" ] || fail "the upgrade left old files: $stale"
wait_for '[ "$(installed_notifiers)" = 1 ] && tray_icon' 300 &&
    holds_for '[ "$(installed_notifiers)" = 1 ]' 5 ||
    fail "after the upgrade $(installed_notifiers) notifiers run, not the one new one"
tile_file_whole "$appdata/Caddelow/tiles.json" || fail "the tile file is not whole after the upgrade"
check_entry
check_manager "the upgrade"
# The upgraded notifier, beside the manager, announces a tile that falls due, at its next minute.
cat >"$appdata/Caddelow/tiles.json" <<JSON
[
    {"id": "due1", "title": "The Upgrade", "targetDate": "2020-01-01", "statusLabel": "Released"},
    {"id": "later", "title": "Next Year", "targetDate": "2999-01-01"}
]
JSON
wait_for 'grep -q "\"notifStatus\": \"Inactive\"" "$appdata/Caddelow/tiles.json"' 900 ||
    fail "the upgraded notifier did not announce the due tile"
check_manager "the upgraded notifier's announcement"
pass "an upgrade over the running notifier closes it (exit code 0), writes every file anew, starts one new notifier, which announces; one entry; the program elsewhere runs on; the manager's files as they were, and it starts"

# An old notifier that cannot be asked to close (a release without the close request), played by
# a stand-in in the install folder that holds its file as Windows holds a running program's.
quit_from_menu || fail "the tray menu did not open"
wait_for '[ "$(installed_notifiers)" = 0 ]' 150 || fail "Quit did not end the upgraded notifier"
wait_for '! tray_icon' 50 || fail "the upgraded notifier left its icon"
cp "$folder/CaddelowNotifier.exe" "$out/notifier.exe"
cp "$standin" "$folder/CaddelowNotifier.exe"
# Through cmd, which ends with the program's exit code; run by its C: path, as a user's is.
wine cmd /c 'cd /d C:\Program Files\Caddelow&& CaddelowNotifier.exe hold' >"$out/old-notifier.log" 2>&1 &
old_notifier=$!
wait_for '[ "$(installed_notifiers)" = 1 ]' 100 || fail "the stand-in in the install folder does not run"
! wine cmd /c copy /y 'C:\Program Files\Caddelow\CaddelowNotifier.png' 'C:\Program Files\Caddelow\CaddelowNotifier.exe' >/dev/null 2>&1 ||
    fail "a Windows program can write the stand-in's file while it runs"
cat >"$appdata/Caddelow/tiles.json" <<JSON
[
    {"id": "due2", "title": "The Forced Upgrade", "targetDate": "2020-01-01", "statusLabel": "Released"},
    {"id": "later", "title": "Next Year", "targetDate": "2999-01-01"}
]
JSON
wine "$installer" /S >"$out/forced-upgrade.log" 2>&1 || fail "the upgrade failed: $(cat "$out/forced-upgrade.log")"
wait_exit "$old_notifier" 30 || fail "the upgrade left the old notifier that cannot be asked running"
[ "$exit_code" -ne 0 ] || fail "the old notifier that cannot be asked ended with 0, so it was not forced"
elsewhere_runs || fail "the forced upgrade ended the program of the same name in another folder"
cmp -s "$folder/CaddelowNotifier.exe" "$out/notifier.exe" || fail "the upgrade did not replace the old notifier's file"
wait_for '[ "$(installed_notifiers)" = 1 ] && tray_icon' 300 &&
    holds_for '[ "$(installed_notifiers)" = 1 ]' 5 ||
    fail "after the forced upgrade $(installed_notifiers) notifiers run, not the one new one"
wait_for 'grep -q "\"notifStatus\": \"Inactive\"" "$appdata/Caddelow/tiles.json"' 300 ||
    fail "the notifier the upgrade started did not announce the due tile"
tile_file_whole "$appdata/Caddelow/tiles.json" || fail "the tile file is not whole after the forced upgrade"
pass "an upgrade over an old notifier that cannot be asked ends it by force, starts one new notifier, which announces; the program elsewhere runs on"

# The user's notifier runs from another folder (the ZIP's copy) and takes its time to end, played
# by a stand-in that holds the claim for five seconds after the request: the setup writes no file
# before that notifier has given up its claim, and the notifier it starts meets no claim.
quit_from_menu || fail "the tray menu did not open"
wait_for '[ "$(installed_notifiers)" = 0 ]' 150 || fail "Quit did not end the notifier of the forced upgrade"
wait_for '! tray_icon' 50 || fail "the notifier of the forced upgrade left its icon"
mkdir -p "$out/slow"
cp "$standin" "$out/slow/CaddelowNotifier.exe"
rm -f "$out/slow/released"
wine cmd /c "cd /d $(windows_path "$out/slow")&& CaddelowNotifier.exe slow released" >"$out/slow.log" 2>&1 &
slow_notifier=$!
wait_for '[ "$(installed_notifiers)" = 1 ]' 100 || fail "the slow stand-in does not run"
find "$folder" -type f -exec touch -d '2001-01-01 00:00' {} +
wine "$installer" /S >"$out/slow-upgrade.log" 2>&1 || fail "the upgrade failed: $(cat "$out/slow-upgrade.log")"
wait_exit "$slow_notifier" 30 || fail "the upgrade left the slow notifier running"
[ "$exit_code" -eq 0 ] || fail "the slow notifier ended with $exit_code, so it was not let end by itself"
[ -f "$out/slow/released" ] || fail "the slow notifier never gave up its claim"
# NSIS gives each file the time of its source: the time of the change tells when it was written.
early=$(notifier_files | while read -r file; do
    [ -n "$(find "$folder/$file" -cnewer "$out/slow/released")" ] || echo "$file"
done | tr '\n' ' ')
[ -z "$early" ] || fail "the upgrade wrote files before the asked notifier gave up its claim: $early"
wait_for '[ "$(installed_notifiers)" = 1 ] && tray_icon' 300 &&
    holds_for '[ "$(installed_notifiers)" = 1 ]' 5 ||
    fail "after the upgrade over the slow notifier $(installed_notifiers) notifiers run, not the one new one"
pass "an upgrade waits until the asked notifier elsewhere has given up its claim, then writes the files and starts one new notifier"

# Another program in another folder holds a file of the notifier's open, sharing it for reading
# only (as a virus scanner or a backup may, or as a running program holds a DLL it loaded): no
# setup can replace or delete it. With the exe held, the upgrade and the uninstaller stop before
# they change any file, with an exit code that is not 0, and the notifier they asked to close runs
# again; with one of its Qt DLLs held, the upgrade does the same.
mkdir -p "$out/holder"
cp "$standin" "$out/holder/Holder.exe"
for held_case in "CaddelowNotifier.exe $installer" \
    "CaddelowNotifier.exe $folder/CaddelowNotifier-Uninstall.exe" "Qt6Core$infix.dll $installer"; do
    held=${held_case%% *} setup=${held_case#* }
    rm -f "$out/holder/holding"
    wine "$out/holder/Holder.exe" holdfile "C:\\Program Files\\Caddelow\\$held" \
        "$(windows_path "$out/holder/holding")" >"$out/holder.log" 2>&1 &
    holder_pid=$!
    wait_for '[ -f "$out/holder/holding" ]' 100 || fail "the holder does not hold the installed $held"
    find "$folder" -type f -exec touch -d '2001-01-01 00:00' {} +
    (cd "$folder" && find . -type f -exec md5sum {} + | sort) >"$out/held-before.md5"
    tray_icon || fail "no notifier's icon before $(basename "$setup") meets $held in use"
    held_icon=$icon_window
    setup_status=0
    # Each setup run in place, so that its exit code is its own (the uninstaller copies itself
    # away otherwise).
    if [ "$setup" = "$installer" ]; then
        wine "$setup" /S >"$out/held-setup.log" 2>&1 || setup_status=$?
    else
        # Through cmd, which passes "_?=" unquoted, as the uninstaller wants it, and waits.
        wine cmd /c 'cd /d C:\Program Files\Caddelow&& CaddelowNotifier-Uninstall.exe /S _?=C:\Program Files\Caddelow' \
            >"$out/held-setup.log" 2>&1 || setup_status=$?
    fi
    [ "$setup_status" -ne 0 ] || fail "$(basename "$setup") over $held in use ended with 0"
    (cd "$folder" && find . -type f -exec md5sum {} + | sort) >"$out/held-after.md5"
    diff "$out/held-before.md5" "$out/held-after.md5" ||
        fail "$(basename "$setup") over $held in use changed the installed files"
    changed=$(find "$folder" -type f -newermt '2001-01-02' | sed "s|^$folder/||" | tr '\n' ' ')
    [ -z "$changed" ] || fail "$(basename "$setup") over $held in use wrote $changed"
    check_entry
    # The icon first: it is asked about fast, the count of processes slowly.
    wait_for 'tray_icon && [ "$icon_window" != "$held_icon" ] && [ "$(installed_notifiers)" = 1 ]' 300 &&
        holds_for '[ "$(installed_notifiers)" = 1 ]' 5 ||
        fail "after $(basename "$setup") over $held in use $(installed_notifiers) notifiers run, not the one started again"
    kill "$holder_pid" 2>/dev/null || true
    wait_exit "$holder_pid" 30 || fail "the holder outlived its end"
    pass "$(basename "$setup") over $held held by another program stops with exit code $setup_status, every file as it was, and starts the notifier it closed again"
done

# The uninstaller, with a notifier running that the test started (to see its exit code).
quit_from_menu || fail "the tray menu did not open"
wait_for '[ "$(installed_notifiers)" = 0 ]' 150 || fail "Quit did not end the upgraded notifier"
wait_for '! tray_icon' 50 || fail "the upgraded notifier left its icon"
start_notifier "$folder/CaddelowNotifier.exe" "$(windows_path "$appdata")" "$out/notifier-2.log"
wait_for_start "$out/notifier-2.log" || fail "the upgraded notifier does not start again"
wait_for tray_icon 100 || fail "the upgraded notifier does not dock"
# The uninstaller copies itself away and returns at once: wait for what it removes.
wine "$folder/CaddelowNotifier-Uninstall.exe" /S >"$out/uninstaller.log" 2>&1 || fail "the uninstaller failed"
wait_exit "$notifier_pid" 30 || fail "the uninstaller left the notifier running"
notifier_pid=
[ "$exit_code" -eq 0 ] || fail "the uninstaller ended the notifier with $exit_code, not as Quit does"
# Only the manager's files stay: the folder is not empty, so it stays too.
wait_for '[ -z "$(notifier_files)" ] && [ ! -e "$folder/CaddelowNotifier" ]' 300 ||
    fail "the uninstaller left files: $(notifier_files) $(cd "$folder" && find . -type d)"
# The files go after the running programs were dealt with.
elsewhere_runs || fail "the uninstall ended the program of the same name in another folder"
[ "$(installed_notifiers)" = 0 ] || fail "$(installed_notifiers) notifiers run after the uninstall"
[ ! -e "$startup/CaddelowNotifier.lnk" ] || fail "the uninstaller left the Startup link"
[ "$(entries)" = 0 ] || fail "the uninstaller left the Add/Remove Programs entry"
# The Start-menu folder is emptied after the files.
wait_for '[ ! -e "$menu_entry" ]' 300 || fail "the uninstaller left the Start-menu entry"
! wine reg query "$aumid_key" >/dev/null 2>&1 || fail "the uninstaller left $aumid_key"
! wine reg query 'HKLM\Software\Caddelow\CaddelowNotifier' >/dev/null 2>&1 ||
    fail "the uninstaller left HKLM\Software\Caddelow\CaddelowNotifier"
tile_file_whole "$appdata/Caddelow/tiles.json" || fail "the tile file is not whole after the uninstall"
check_manager "the uninstall"
pass "the uninstaller closes the running notifier (exit code 0) and leaves no file, process, link or registry entry of it (the program elsewhere runs on); the manager's files as they were, and it starts"

# Another program's file under a name the package would write: the installer stops before it
# changes anything (exit code 4), and says which file.
cp "$folder/Qt6Core.dll" "$folder/Qt6Core$infix.dll"
(cd "$folder" && find . -type f -exec md5sum {} + | sort) >"$out/others-before.md5"
setup_status=0
wine "$installer" /S >"$out/others-setup.log" 2>&1 || setup_status=$?
[ "$setup_status" -eq 4 ] || fail "the installer over another program's Qt6Core$infix.dll ended with $setup_status, not 4"
(cd "$folder" && find . -type f -exec md5sum {} + | sort) >"$out/others-after.md5"
diff "$out/others-before.md5" "$out/others-after.md5" ||
    fail "the installer over another program's Qt6Core$infix.dll changed the folder"
[ "$(entries)" = 0 ] || fail "the installer over another program's file made an Add/Remove Programs entry"
[ "$(installed_notifiers)" = 0 ] || fail "the installer over another program's file started a notifier"
rm "$folder/Qt6Core$infix.dll"
pass "the installer stops with exit code 4 before it changes anything where another program's file has the name of one of the notifier's"

# The release before the notifier kept its Qt privately put its Qt and runtime beside the manager
# under their usual names, and its uninstaller as Uninstall.exe. Here the manager has its own
# Qt6Core.dll, libstdc++-6.dll and plugin back, which the upgrade leaves and names in its log; the
# old uninstaller, which the registry names, goes.
cp "$standin" "$folder/CaddelowNotifier.exe"
cp "$src/resources/icons/hicolor/256x256/apps/Caddelow.Notifier.png" "$folder/CaddelowNotifier.png"
cp "$standin" "$folder/Uninstall.exe"
wine reg add "$uninstall_key\CaddelowNotifier" /v UninstallString /t REG_SZ \
    /d '"C:\Program Files\Caddelow\Uninstall.exe"' /f >/dev/null 2>&1 || fail "cannot write the old entry"
wine "$installer" /S >"$out/earlier-upgrade.log" 2>&1 || fail "the upgrade from the earlier release failed"
wait_for '[ -f "$folder/CaddelowNotifier-Uninstall.exe" ]' 300 || fail "the upgrade from the earlier release installed nothing"
[ ! -e "$folder/Uninstall.exe" ] || fail "the upgrade left the earlier release's Uninstall.exe"
notifier_files | grep -vxF "$(cat "$out/expected-contents")" |
    grep -vx 'CaddelowNotifier-Uninstall.exe\|CaddelowNotifier/upgrade.log' >"$out/unexpected" &&
    fail "after the upgrade from the earlier release the folder also holds $(cat "$out/unexpected")"
for file in Qt6Core.dll libstdc++-6.dll 'platforms\qwindows.dll'; do
    grep -qF "left, as it is not the file the earlier release installed: C:\\Program Files\\Caddelow\\$file" \
        "$folder/CaddelowNotifier/upgrade.log" || fail "the upgrade's log does not name $file as left"
done
check_manager "the upgrade from the earlier release"
pass "an upgrade from the release before leaves the manager's files of its names and names them in its log, removes its Uninstall.exe, and installs the notifier beside the manager, which starts"

# The setup's helper removes a file of the earlier release's names only when it has the bytes
# that release shipped; the folders it empties go with it.
mkdir -p "$out/earlier/imageformats"
printf 'the earlier release shipped these bytes\n' >"$out/earlier/imageformats/qgif.dll"
printf 'the earlier release shipped these bytes\n' >"$out/earlier/Qt6Gui.dll"
printf 'but another program put these here\n' >"$out/earlier/Qt6Widgets.dll"
printf 'CaddelowNotifier.exe\r\n' >"$out/earlier-package.txt"
sum=$(sha256sum <"$out/earlier/Qt6Gui.dll" | cut -d' ' -f1)
printf '# test\r\n%s Qt6Gui.dll\r\n%s imageformats\\qgif.dll\r\n%s Qt6Widgets.dll\r\n* CaddelowNotifier.exe\r\n' \
    "$sum" "$sum" "$sum" >"$out/earlier-files.txt"
cp "$standin" "$out/earlier/CaddelowNotifier.exe"
"$wine_run" "$build/setup/CaddelowSetupHelper.exe" remove-earlier "$(windows_path "$out/earlier")" \
    "$(windows_path "$out/earlier-package.txt")" "$(windows_path "$out/earlier-files.txt")" \
    >"$out/remove-earlier.log" 2>&1 || fail "the helper failed: $(cat "$out/remove-earlier.log")"
[ ! -e "$out/earlier/Qt6Gui.dll" ] && [ ! -e "$out/earlier/imageformats" ] ||
    fail "the helper left files of the earlier release's bytes: $(cat "$out/remove-earlier.log")"
[ "$(cat "$out/earlier/Qt6Widgets.dll")" = "but another program put these here" ] ||
    fail "the helper removed a file of other bytes"
grep -q 'left, as it is not the file the earlier release installed: .*Qt6Widgets.dll' "$out/remove-earlier.log" ||
    fail "the helper does not name the file it left: $(cat "$out/remove-earlier.log")"
pass "the setup's helper removes the earlier release's files only where they hold its bytes, and names what it leaves"

# What the upgrade from the earlier release installed goes again, and only that.
wine "$folder/CaddelowNotifier-Uninstall.exe" /S >"$out/last-uninstaller.log" 2>&1 || fail "the last uninstaller failed"
wait_for '[ -z "$(notifier_files)" ] && [ ! -e "$folder/CaddelowNotifier" ]' 300 ||
    fail "the last uninstaller left files: $(notifier_files)"
check_manager "the last uninstall"

kill "$elsewhere_pid" 2>/dev/null || true
"$wine_run" "$wintool" kill CaddelowNotifier.exe >/dev/null 2>&1 || true
