#!/bin/sh
# The Windows Installer package under Wine's msiexec, as a deployment tool runs it (silently,
# /qn): cpack makes it, and one of a higher version, which msiinfo reads back first. It installs
# the staged files into Program Files\Caddelow with an Add/Remove Programs entry, a Start-menu
# entry and the machine's logon start; at the next logon (Wine's wineboot runs the Run values) the
# notifier starts, announces a due tile and makes no Startup link of its own. It refuses to go
# over the NSIS installer's install, and the NSIS installer over its. The upgrade to the higher version, with the notifier
# running, closes it (exit code 0), writes every file anew and starts it again; an upgrade
# against an exe that another program holds ends with 1603 and leaves every old file and the old
# registration in place; a repair brings back a deleted exe; /x with the notifier running closes it
# and leaves no file, shortcut, registry value or running notifier of ours.
# Usage: run-msi-test.sh <source-dir> <build-dir> <scratch-dir> <wine-prefix> <wine-run>
#        <wintool.exe> <standin.exe>
set -eu
src=$1 build=$2 out=$3 prefix=$4 wine_run=$5 wintool=$6 standin=$7
export WINEPREFIX="$prefix"
. "$src/scripts/virtual-desktop.sh"
. "$src/tests/wine/wine-desktop.sh"

wineserver -w
rm -rf "$out" && mkdir -p "$out"
version=$(sed -n 's/^project(CaddelowNotifier VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
next=${version%.*}.$((${version##*.} + 1))
later=${version%.*}.$((${version##*.} + 2))
for v in "$version" "$next" "$later"; do
    (cd "$build" && cpack -G External -B "$out/packages-$v" -D CPACK_PACKAGE_VERSION="$v" \
        -D CPACK_PACKAGE_FILE_NAME="CaddelowNotifier-$v-win64" >"$out/cpack-$v.log" 2>&1) ||
        { cat "$out/cpack-$v.log"; fail "cpack could not make the MSI of $v"; }
    [ -f "$out/packages-$v/CaddelowNotifier-$v-win64.msi" ] || fail "no CaddelowNotifier-$v-win64.msi"
done
msi="$out/packages-$version/CaddelowNotifier-$version-win64.msi"
msi_next="$out/packages-$next/CaddelowNotifier-$next-win64.msi"
msi_later="$out/packages-$later/CaddelowNotifier-$later-win64.msi"
cmake --install "$build" --prefix "$out/staged" >"$out/install.log" 2>&1 ||
    { cat "$out/install.log"; fail "cmake --install failed"; }
sh "$src/tests/package/check-msi.sh" "$msi" "$msi_next" "$out/staged"

property() { msiinfo export "$1" Property | tr -d '\r' | awk -F '\t' -v p="$2" '$1 == p { print $2 }'; }
product=$(property "$msi" ProductCode)
product_next=$(property "$msi_next" ProductCode)
folder="$prefix/drive_c/Program Files/Caddelow"
run_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
appdata="$prefix/drive_c/users/$(id -un)/AppData/Roaming"
startup=$(startup_folder)
mkdir -p "$appdata/Caddelow"
rm -rf "$folder"
rm -f "$startup/CaddelowNotifier.lnk"
cat >"$appdata/Caddelow/tiles.json" <<JSON
[
    {"id": "due", "title": "The Logon", "targetDate": "2020-01-01", "statusLabel": "Released"},
    {"id": "later", "title": "Next Year", "targetDate": "2999-01-01"}
]
JSON
# msiexec in the foreground, with its log; its exit code in msi_status. Wine hands a program's
# exit code to Unix as its low byte only (1603 would read 67): a batch file says it whole.
printf '@msiexec %%*\r\n@echo msiexec-exit=%%ERRORLEVEL%%\r\n' >"$out/msiexec.cmd"
msiexec() {
    m_log=$1
    shift
    wine cmd /c "$(windows_path "$out/msiexec.cmd")" "$@" /qn /l*v "$(windows_path "$m_log")" \
        >"$m_log.out" 2>&1 || true
    msi_status=$(tr -d '\r' <"$m_log.out" | sed -n 's/^msiexec-exit=//p')
    [ -n "$msi_status" ] || { cat "$m_log.out"; fail "msiexec $* did not end"; }
}
# An Add/Remove Programs entry's values; nothing when there is none (Wine's reg says so on
# standard output).
entry() { e_out=$(wine reg query "$uninstall_key\\$1" 2>/dev/null) && printf '%s\n' "$e_out" | tr -d '\r'; }
entry_value() { entry "$1" | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"; }
run_value() { wine reg query "$run_key" /v CaddelowNotifier 2>/dev/null | tr -d '\r' | sed -n 's/^ *CaddelowNotifier *REG_SZ *//p'; }
menu_entries() {
    find "$prefix/drive_c/ProgramData" "$prefix/drive_c/users" -name "Caddelow Notifier.lnk" 2>/dev/null
}
unset DISPLAY

# Not over the NSIS installer's install: the package stops, changing nothing.
wine reg add "$uninstall_key\\CaddelowNotifier" /v UninstallString /d 'C:\Program Files\Caddelow\Uninstall.exe' /f >/dev/null 2>&1
msiexec "$out/over-nsis.log" /i "$(windows_path "$msi")"
wine reg delete "$uninstall_key\\CaddelowNotifier" /f >/dev/null 2>&1
[ "$msi_status" -eq 1603 ] || fail "the MSI over the NSIS installer's install ended with $msi_status, not 1603"
[ ! -e "$folder" ] || fail "the MSI over the NSIS installer's install wrote files"
# Wine's log names the failed action but not its message, which Windows shows and logs.
grep -a -q 'LaunchConditions. Return value [^1]' "$out/over-nsis.log" ||
    fail "the log of the MSI over the NSIS install does not show its launch condition failing"
pass "the MSI stops with 1603 at its launch condition where the NSIS installer installed the notifier"

msiexec "$out/install.log" /i "$(windows_path "$msi")"
[ "$msi_status" -eq 0 ] || fail "msiexec /i /qn ended with $msi_status"
(cd "$out/staged" && find . -type f | sort) >"$out/staged-files"
(cd "$folder" && find . -type f | sort) >"$out/installed-files"
diff "$out/staged-files" "$out/installed-files" || fail "the MSI installed other files than the staged ones"
for file in $(cat "$out/staged-files"); do
    cmp -s "$out/staged/$file" "$folder/$file" || [ "$file" = ./CaddelowNotifier.exe ] ||
        fail "the installed $file is not the staged one"
done
[ "$(entry_value "$product" DisplayName)" = "Caddelow Notifier" ] &&
    [ "$(entry_value "$product" DisplayVersion)" = "$version" ] &&
    [ "$(entry_value "$product" Publisher)" = Caddelow ] ||
    { entry "$product"; fail "the Add/Remove Programs entry $product lacks its name, version or publisher"; }
# The entry's icon is the package's ARPPRODUCTICON (check-msi.sh), which Windows shows from the
# product's registration; Wine writes no DisplayIcon for it.
[ "$(run_value)" = '"C:\Program Files\Caddelow\CaddelowNotifier.exe"' ] ||
    fail "the machine's logon start is \"$(run_value)\""
[ "$(menu_entries | wc -l)" -eq 1 ] || fail "not one Start-menu entry: $(menu_entries)"
"$wine_run" "$wintool" link "$(windows_path "$(menu_entries)")" 2>/dev/null | tr -d '\r' |
    head -n 1 | grep -qx 'C:\\Program Files\\Caddelow\\CaddelowNotifier.exe' ||
    fail "the Start-menu entry does not start the installed notifier"
pass "msiexec /i /qn installs the staged files into Program Files\\Caddelow, one Add/Remove Programs entry ($version, Caddelow), a Start-menu entry and the machine's logon start"

# Nor the NSIS installer over the MSI's install: it stops (exit code 2), writing nothing.
(cd "$build" && cpack -G NSIS -B "$out/nsis" >"$out/cpack-nsis.log" 2>&1) ||
    { cat "$out/cpack-nsis.log"; fail "cpack could not make the NSIS installer"; }
(cd "$folder" && find . -type f -exec md5sum {} + | sort) >"$out/before-nsis.md5"
nsis_status=0
wine "$out/nsis/CaddelowNotifier-$version-win64.exe" /S >"$out/nsis.log" 2>&1 || nsis_status=$?
[ "$nsis_status" -eq 2 ] || fail "the NSIS installer over the MSI's install ended with $nsis_status, not 2"
(cd "$folder" && find . -type f -exec md5sum {} + | sort) >"$out/after-nsis.md5"
diff "$out/before-nsis.md5" "$out/after-nsis.md5" || fail "the NSIS installer changed the MSI's files"
[ -z "$(entry CaddelowNotifier)" ] || fail "the NSIS installer registered itself over the MSI's install"
pass "the NSIS installer stops (exit code 2) over the MSI's install and changes nothing"

# The next logon: Wine's wineboot starts what the Run values name.
start_virtual_desktop
notifier_pid=
# Under set -e a failing command would end the trap early and leave the desktop running.
trap '[ -n "$notifier_pid" ] && kill "$notifier_pid" 2>/dev/null || true; stop_virtual_desktop || true; wineserver -k 2>/dev/null || true' EXIT INT TERM
wine wineboot >"$out/logon.log" 2>&1
wait_for '[ "$(notifiers)" = 1 ] && tray_icon' 600 || fail "the logon did not start the installed notifier"
wait_for 'grep -q "\"notifStatus\": \"Inactive\"" "$appdata/Caddelow/tiles.json"' 300 ||
    fail "the notifier the logon started did not announce the due tile"
# Its Startup link would come just after the first heartbeat.
sleep 3
[ ! -e "$startup/CaddelowNotifier.lnk" ] || fail "the notifier of a per-machine install made a Startup link of its own"
pass "at the next logon the machine's Run value starts the notifier, which announces the due tile and makes no Startup link of its own"

# The upgrade, with the notifier running (started by the test, to see how it ends).
quit_from_menu || fail "the tray menu did not open"
wait_for '[ "$(notifiers)" = 0 ]' 150 || fail "Quit did not end the notifier"
start_notifier "$folder/CaddelowNotifier.exe" "$(windows_path "$appdata")" "$out/notifier.log"
wait_for_start "$out/notifier.log" || fail "the installed notifier does not start"
wait_for tray_icon 100 || fail "the installed notifier does not dock"
find "$folder" -type f -exec touch -d '2001-01-01 00:00' {} +
msiexec "$out/upgrade.log" /i "$(windows_path "$msi_next")"
[ "$msi_status" -eq 0 ] || fail "the upgrade to $next ended with $msi_status"
wait_exit "$notifier_pid" 30 || fail "the upgrade left the old notifier running"
notifier_pid=
[ "$exit_code" -eq 0 ] || fail "the upgrade ended the old notifier with $exit_code, not as Quit does"
stale=$(find "$folder" -type f ! -newermt '2001-01-02' | sed "s|^$folder/||")
[ -z "$stale" ] || fail "the upgrade left old files: $stale"
(cd "$folder" && find . -type f | sort) >"$out/installed-files"
diff "$out/staged-files" "$out/installed-files" || fail "the upgrade left other files than the staged ones"
[ -z "$(entry "$product")" ] || fail "the upgrade left the old version's Add/Remove Programs entry"
[ "$(entry_value "$product_next" DisplayVersion)" = "$next" ] || fail "no Add/Remove Programs entry of $next"
wait_for '[ "$(notifiers)" = 1 ] && tray_icon' 300 && holds_for '[ "$(notifiers)" = 1 ]' 5 ||
    fail "after the upgrade $(notifiers) notifiers run, not the one started again"
pass "the upgrade to $next closes the running notifier (exit code 0), writes every file anew, registers $next alone and starts the notifier again"

# An exe another program holds (a virus scanner, a backup): the upgrade fails and rolls back.
mkdir -p "$out/holder"
cp "$standin" "$out/holder/Holder.exe"
wine "$out/holder/Holder.exe" holdfile 'C:\Program Files\Caddelow\CaddelowNotifier.exe' \
    "$(windows_path "$out/holder/holding")" >"$out/holder.log" 2>&1 &
holder_pid=$!
wait_for '[ -f "$out/holder/holding" ]' 100 || fail "the holder does not hold the installed exe"
(cd "$folder" && find . -type f -exec md5sum {} + | sort) >"$out/held-before.md5"
msiexec "$out/held.log" /i "$(windows_path "$msi_later")"
kill "$holder_pid" 2>/dev/null || true
wait_exit "$holder_pid" 30 || fail "the holder outlived its end"
# Windows Installer ends an install whose custom action failed with 1603; Wine's msi with 1627
# (ERROR_FUNCTION_FAILED), the failed action's own code.
[ "$msi_status" -eq 1603 ] || [ "$msi_status" -eq 1627 ] ||
    fail "the upgrade against a held exe ended with $msi_status, not 1603 (1627 under Wine)"
(cd "$folder" && find . -type f -exec md5sum {} + | sort) >"$out/held-after.md5"
diff "$out/held-before.md5" "$out/held-after.md5" || fail "the failed upgrade changed the installed files"
[ "$(entry_value "$product_next" DisplayVersion)" = "$next" ] ||
    fail "after the failed upgrade $next is no longer registered"
[ "$(run_value)" = '"C:\Program Files\Caddelow\CaddelowNotifier.exe"' ] ||
    fail "the failed upgrade took the logon start away"
grep -a -q 'CaddelowCheckNotifierFree. Return value [^1]' "$out/held.log" ||
    fail "the log of the failed upgrade does not show the check failing"
pass "an upgrade against an exe another program holds fails ($msi_status), every file and the registration of $next in place, the reason in the log"
wait_for '[ "$(notifiers)" -le 1 ]' 100 || fail "$(notifiers) notifiers run after the failed upgrade"

# Repair: a deleted exe comes back.
"$wine_run" "$wintool" kill CaddelowNotifier.exe >/dev/null 2>&1 || true
wait_for '[ "$(notifiers)" = 0 ]' 100 || fail "the notifier did not end before the repair"
cp "$folder/CaddelowNotifier.exe" "$out/installed-notifier.exe"
rm -f "$folder/CaddelowNotifier.exe"
# What /fa asks, as properties: Wine's msiexec /f ends with 1 without repairing anything.
msiexec "$out/repair.log" /i "$(windows_path "$msi_next")" REINSTALL=ALL REINSTALLMODE=amus
[ "$msi_status" -eq 0 ] || fail "the repair (REINSTALL=ALL REINSTALLMODE=amus) ended with $msi_status"
cmp -s "$folder/CaddelowNotifier.exe" "$out/installed-notifier.exe" || fail "msiexec /fa did not bring the exe back"
pass "a repair (what msiexec /fa asks) brings a deleted exe back"

# Removal with the notifier running.
start_notifier "$folder/CaddelowNotifier.exe" "$(windows_path "$appdata")" "$out/notifier-2.log"
wait_for_start "$out/notifier-2.log" || fail "the repaired notifier does not start"
wait_for tray_icon 100 || fail "the repaired notifier does not dock"
msiexec "$out/remove.log" /x "$(windows_path "$msi_next")"
[ "$msi_status" -eq 0 ] || fail "msiexec /x /qn ended with $msi_status"
wait_exit "$notifier_pid" 30 || fail "the removal left the notifier running"
notifier_pid=
[ "$exit_code" -eq 0 ] || fail "the removal ended the notifier with $exit_code, not as Quit does"
[ ! -e "$folder" ] || fail "the removal left files: $(cd "$folder" && find . | tr '\n' ' ')"
[ -z "$(run_value)" ] || fail "the removal left the logon start"
[ -z "$(menu_entries)" ] || fail "the removal left the Start-menu entry"
[ -z "$(entry "$product_next")" ] || fail "the removal left the Add/Remove Programs entry"
! wine reg query 'HKLM\Software\Caddelow\CaddelowNotifier' >/dev/null 2>&1 ||
    fail "the removal left HKLM\\Software\\Caddelow\\CaddelowNotifier"
[ "$(notifiers)" = 0 ] || fail "$(notifiers) notifiers run after the removal"
[ ! -e "$startup/CaddelowNotifier.lnk" ] || fail "a Startup link is left after the removal"
tile_file_whole "$appdata/Caddelow/tiles.json" || fail "the tile file is not whole after the removal"
pass "msiexec /x /qn closes the running notifier (exit code 0) and leaves no file, shortcut, registry value or notifier of ours; the tile file stays"
