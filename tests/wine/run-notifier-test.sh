#!/bin/sh
# The notifier for Windows as a user gets it (the folder `cmake --install` lays out, with nothing
# else on its DLL path), run under Wine on a virtual desktop with a tray: it docks, announces a
# due tile in Wine's balloon with the tile's JPEG poster as its icon, writes the tile back,
# answers a Windows client on the pipe "CaddelowTray", lets a second start end at once, puts its
# link into the Startup folder, and ends on "Quit".
# Usage: run-notifier-test.sh <source-dir> <build-dir> <scratch-dir> <wine-prefix> <wine-run>
#        <wintool.exe>
set -eu
src=$1 build=$2 out=$3 prefix=$4 wine_run=$5 wintool=$6
export WINEPREFIX="$prefix"
. "$src/scripts/virtual-desktop.sh"
. "$src/tests/wine/wine-desktop.sh"

# The unit tests may still hold the prefix's server with no desktop: start from a quiet one.
wineserver -w
rm -rf "$out" && mkdir -p "$out/appdata/Caddelow"
cmake --install "$build" --prefix "$out/installed" >"$out/install.log" 2>&1 ||
    { cat "$out/install.log"; fail "cmake --install failed"; }
notifier="$out/installed/CaddelowNotifier.exe"

convert -size 640x360 xc:'#20c020' "$out/poster.jpg"
cat >"$out/appdata/Caddelow/tiles.json" <<JSON
[
    {"id": "due1", "title": "The Long Countdown", "targetDate": "2020-01-01",
     "statusLabel": "Released", "imagePath": "$(windows_path "$out/poster.jpg" | sed 's/\\/\\\\/g')"},
    {"id": "later", "title": "Next Year", "targetDate": "2999-01-01"}
]
JSON
startup=$(startup_folder)
rm -f "$startup/CaddelowNotifier.lnk"

log="$out/notifier.log"
start_docked_notifier "$notifier" "$(windows_path "$out/appdata")" "$log"
pass "the notifier runs from its installed folder and its icon is docked in the tray"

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

[ -f "$startup/CaddelowNotifier.lnk" ] || fail "no CaddelowNotifier.lnk in the prefix's Startup folder"
"$wine_run" "$wintool" link "$(windows_path "$startup/CaddelowNotifier.lnk")" >"$out/link.txt" 2>/dev/null ||
    fail "the Startup link does not load as a shell link"
tr -d '\r' <"$out/link.txt" >"$out/link-lines.txt"
[ "$(sed -n 1p "$out/link-lines.txt")" = "$(windows_path "$notifier")" ] ||
    fail "the link's target is $(sed -n 1p "$out/link-lines.txt")"
[ "$(sed -n 2p "$out/link-lines.txt")" = "$(windows_path "$out/installed")" ] ||
    fail "the link's working folder is $(sed -n 2p "$out/link-lines.txt")"
[ "$(sed -n 3p "$out/link-lines.txt")" = "Caddelow Notifier — runs in the system tray" ] ||
    fail "the link's description is $(sed -n 3p "$out/link-lines.txt")"
pass "the Startup link points at the notifier in its folder, with its description"

quit_from_menu || fail "the tray menu did not open"
wait_exit "$notifier_pid" 15 || fail "Quit did not end the notifier"
notifier_pid=
[ "$exit_code" -eq 0 ] || fail "Quit ended the notifier with $exit_code"
pass "Quit from the tray menu ends the notifier with 0"
