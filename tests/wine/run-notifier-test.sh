#!/bin/sh
# The notifier for Windows as a user gets it (the folder `cmake --install` lays out, with nothing
# else on its DLL path), run under Wine on a virtual desktop with a tray: it carries its
# manifest, docks, registers its application user-model id, announces a due tile in Wine's
# balloon with the tile's portrait JPEG poster as its icon (handed over in the sizes the tray
# asks for), writes the tile back, answers a Windows client on the pipe "CaddelowTray", lets a
# second start end at once, leaves a Startup link that already starts it alone, and ends on
# "Quit".
# Usage: run-notifier-test.sh <source-dir> <build-dir> <scratch-dir> <wine-prefix> <wine-run>
#        <wintool.exe>
set -eu
src=$1 build=$2 out=$3 prefix=$4 wine_run=$5 wintool=$6
export WINEPREFIX="$prefix"
. "$src/scripts/virtual-desktop.sh"
. "$src/tests/wine/wine-desktop.sh"

install_notifier "$build"

"$wine_run" "$wintool" manifest "$(windows_path "$notifier")" >"$out/manifest.xml" 2>/dev/null ||
    fail "the notifier carries no application manifest"
grep -q '<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>' "$out/manifest.xml" &&
    grep -q '<ws2:longPathAware>true</ws2:longPathAware>' "$out/manifest.xml" ||
    { cat "$out/manifest.xml"; fail "the manifest does not declare Windows 10/11 and long paths"; }
pass "the notifier's manifest declares Windows 10 and 11 and long paths"

# A portrait poster: Qt stretches a balloon image that is not the large icon's size.
convert -size 200x300 xc:'#20c020' "$out/poster.jpg"
cat >"$out/appdata/Caddelow/tiles.json" <<JSON
[
    {"id": "due1", "title": "The Long Countdown", "targetDate": "2020-01-01",
     "statusLabel": "Released", "imagePath": "$(windows_path "$out/poster.jpg" | sed 's/\\/\\\\/g')"},
    {"id": "later", "title": "Next Year", "targetDate": "2999-01-01"}
]
JSON
# A Startup link that already starts this notifier, made by another hand: it stays as it is.
startup=$(startup_folder)
mkdir -p "$startup"
rm -f "$startup/CaddelowNotifier.lnk"
"$wine_run" "$wintool" makelink "$(windows_path "$startup/CaddelowNotifier.lnk")" \
    "$(windows_path "$notifier")" "made by hand" >/dev/null 2>&1 || fail "wintool made no link"
cp "$startup/CaddelowNotifier.lnk" "$out/link-before.lnk"

log="$out/notifier.log"
# Wine's registry trace in the notifier's log shows when the id is registered.
WINEDEBUG=-all,trace+reg
start_docked_notifier "$notifier" "$(windows_path "$out/appdata")" "$log"
WINEDEBUG=-all
pass "the notifier runs from its installed folder and its icon is docked in the tray"

# The name and icon the shell heads the notifier's notifications with, for this user.
key='HKCU\Software\Classes\AppUserModelId\Caddelow.Notifier'
wine reg query "$key" 2>/dev/null | tr -d '\r' >"$out/registration.txt"
grep -q '^ *DisplayName *REG_SZ *Caddelow Notifier$' "$out/registration.txt" ||
    { cat "$out/registration.txt"; fail "no DisplayName \"Caddelow Notifier\" under $key"; }
icon_uri=$(sed -n 's/^ *IconUri *REG_SZ *//p' "$out/registration.txt")
[ "$icon_uri" = "$(windows_path "$out/installed/CaddelowNotifier.png")" ] ||
    fail "IconUri under $key is \"$icon_uri\""
[ -f "$out/installed/CaddelowNotifier.png" ] || fail "no CaddelowNotifier.png beside the notifier"
pass "the user's registry names the id Caddelow.Notifier \"Caddelow Notifier\" with the icon beside the notifier"
# A first start announces what came due while the notifier was not running: the shell heads those
# notifications with the name only when the id is registered before.
registered=$(grep -n 'trace:reg:NtCreateKey.*AppUserModelId\\\\Caddelow\.Notifier' "$log" | head -n 1 | cut -d: -f1)
announced=$(grep -n '\[TrayApp\] Notification:' "$log" | head -n 1 | cut -d: -f1)
[ -n "$registered" ] && [ -n "$announced" ] && [ "$registered" -lt "$announced" ] ||
    fail "the id was not registered before the first announcement (log lines ${registered:-none}, ${announced:-none})"
pass "the id is registered before the first heartbeat announces"

log_has "$log" '\[TrayApp\] Notification: "The Long Countdown" | "Now available!"' ||
    { cat "$log"; fail "no log line announces the due tile"; }
wait_for balloon 100 || fail "Wine drew no balloon for the due tile"
sleep 0.5
import -window root "$out/balloon.png"
echo "screenshot of the balloon: $out/balloon.png"
# While the balloon shows, the tray icon is the tile's poster (a green JPEG).
import -window "$icon_window" "$out/icon.png"
green=$(convert "$out/icon.png" -fx '(g > r + 0.3 && g > b + 0.3) ? 1 : 0' -format '%[fx:mean]' info: | tail -n 1)
awk "BEGIN { exit !($green > 0.3) }" ||
    fail "the tray icon does not show the JPEG poster (green share $green)"
pass "the due tile is announced: its log line, Wine's balloon, the poster as the tray icon"
! log_has "$log" "Wrong icon size" || { cat "$log"; fail "Qt found the poster's image the wrong size"; }
pass "the portrait poster reaches the tray without Qt's warning of a wrong icon size"

wait_for 'grep -q "\"notifStatus\": \"Inactive\"" "$out/appdata/Caddelow/tiles.json"' 100 ||
    fail "the tile was not written back as Inactive"
grep -q '"id": "later"' "$out/appdata/Caddelow/tiles.json" || fail "the write-back lost a tile"
pass "the announced tile is written back into the sandbox's tile file"

"$wine_run" "$wintool" send CaddelowTray REFRESH "TEST:due1" >"$out/client.log" 2>&1 ||
    { cat "$out/client.log"; fail "a Windows client could not reach the pipe CaddelowTray"; }
wait_for 'log_has "$log" "IPC: \"TEST:due1\""' 100 || { cat "$log"; fail "the notifier did not read the client's lines"; }
log_has "$log" 'IPC: "REFRESH"' || fail "REFRESH did not reach the notifier"
wait_for '[ "$(grep -c "Notification: \"The Long Countdown\"" "$log")" -eq 2 ]' 50 ||
    fail "TEST:due1 did not announce the tile again"
pass "REFRESH and TEST:<id> from a Windows client on the pipe CaddelowTray"

first_pid=$notifier_pid
start_notifier "$notifier" "$(windows_path "$out/appdata")" "$out/second.log"
second_pid=$notifier_pid
notifier_pid=$first_pid
wait_exit "$second_pid" 30 || { kill "$second_pid" 2>/dev/null; fail "a second start did not end"; }
[ "$exit_code" -eq 0 ] || fail "a second start ended with $exit_code, not 0"
kill -0 "$notifier_pid" 2>/dev/null || fail "the first notifier ended at the second start"
pass "a second start ends with 0 while the first runs on"

cmp -s "$startup/CaddelowNotifier.lnk" "$out/link-before.lnk" ||
    fail "the notifier changed a Startup link that already started it"
! log_has "$log" "Startup shortcut created" || fail "the notifier wrote a link where one was right"
pass "a Startup link that already starts the notifier is left byte for byte"

quit_from_menu || fail "the tray menu did not open"
wait_exit "$notifier_pid" 15 || fail "Quit did not end the notifier"
notifier_pid=
[ "$exit_code" -eq 0 ] || fail "Quit ended the notifier with $exit_code"
pass "Quit from the tray menu ends the notifier with 0"
