#!/bin/sh
# A Windows notifier's rough life, under Wine on a virtual desktop with a tray, installed by
# `cmake --install`: killed the hard way (the whole Wine session with `wineserver -k`, or the
# process alone with TerminateProcess, as End task or a crash does), it starts again at once, round
# after round; two starts at the same moment leave exactly one notifier; at the session's end
# (`wineboot --end-session`, which logs the user off and on again) it removes its icon and ends
# with 0 as on Quit, and its Startup link starts it again at the next logon. The tile file stays
# whole throughout.
# Usage: run-restart-test.sh <source-dir> <build-dir> <scratch-dir> <wine-prefix> <wine-run>
#        <wintool.exe> [kill rounds]
set -eu
src=$1 build=$2 out=$3 prefix=$4 wine_run=$5 wintool=$6 rounds=${7:-4}
export WINEPREFIX="$prefix"
. "$src/scripts/virtual-desktop.sh"
. "$src/tests/wine/wine-desktop.sh"

install_notifier "$build"
appdata=$(windows_path "$out/appdata")
cat >"$out/appdata/Caddelow/tiles.json" <<JSON
[
    {"id": "later", "title": "Next Year", "targetDate": "2999-01-01"}
]
JSON

# Wine's session start runs the Startup folder's links, as a logon does: while the test starts
# the notifier itself, the link the notifier makes at its start is taken away again, so that no
# second notifier races the test's own.
startup=$(startup_folder)
rm -f "$startup/CaddelowNotifier.lnk"
# Starts the notifier with its output in $1 and waits until it ticks with its icon docked.
start_and_wait_docked() {
    start_notifier "$notifier" "$appdata" "$1"
    wait_for_start "$1" || { cat "$1"; return 1; }
    rm -f "$startup/CaddelowNotifier.lnk"
    wait_for tray_icon 100
}

start_docked_notifier "$notifier" "$appdata" "$out/round-1.log"
rm -f "$startup/CaddelowNotifier.lnk"
round=1
while [ "$round" -le "$rounds" ]; do
    if [ $((round % 2)) -eq 1 ]; then
        how="wineserver -k"
        wineserver -k
    else
        how="TerminateProcess"
        ended=$("$wine_run" "$wintool" kill CaddelowNotifier.exe 2>/dev/null | tr -d '\r')
        [ "$ended" = 1 ] || fail "round $round: TerminateProcess ended $ended notifiers, not 1"
    fi
    wait_exit "$notifier_pid" 30 || fail "round $round: the notifier outlived $how"
    [ "$exit_code" -ne 0 ] || fail "round $round: $how ended the notifier with 0, so it was not killed"
    tile_file_whole "$out/appdata/Caddelow/tiles.json" || fail "round $round: the tile file is not whole after $how"
    round=$((round + 1))
    start_and_wait_docked "$out/round-$round.log" ||
        fail "round $round: the notifier did not come up again after $how (exit code ${exit_code:-?})"
    # A start that the session itself makes meanwhile gives way at once: exactly one stays, also
    # against a start that comes a moment later.
    wait_for '[ "$(notifiers)" = 1 ]' 100 && holds_for '[ "$(notifiers)" = 1 ]' 4 ||
        fail "round $round: $(notifiers) notifiers run after the start"
    echo "round $round: up again after $how"
done
pass "killed $rounds times (wineserver -k and TerminateProcess in turn), the notifier came up again each time"

# Two starts at the same moment beside none: exactly one stays, the other ends with 0, unseen.
wineserver -k
wait_exit "$notifier_pid" 30 || fail "the notifier outlived wineserver -k"
# Wine traces the notifier's calls to the shell's tray (Shell_NotifyIcon), to tell later whether
# the notifier itself removed its icon.
export WINEDEBUG=-all,trace+systray
start_notifier "$notifier" "$appdata" "$out/twin-a.log"
twin_a=$notifier_pid
start_notifier "$notifier" "$appdata" "$out/twin-b.log"
export WINEDEBUG=-all
twin_b=$notifier_pid
# The one that ticks first stays; the other must end, and soon.
wait_for 'log_has "$out/twin-a.log" "Tick at" || log_has "$out/twin-b.log" "Tick at"' 600 ||
    fail "of two starts at once, none came up"
if log_has "$out/twin-a.log" "Tick at"; then
    notifier_pid=$twin_a loser=$twin_b winner_log=$out/twin-a.log loser_log=$out/twin-b.log
else
    notifier_pid=$twin_b loser=$twin_a winner_log=$out/twin-b.log loser_log=$out/twin-a.log
fi
wait_exit "$loser" 5 || fail "the second of two starts still runs beside the first"
[ "$exit_code" -eq 0 ] || fail "the second of two starts ended with $exit_code, not 0"
! log_has "$loser_log" "TrayApp" || fail "the second of two starts did more than end: $(cat "$loser_log")"
wait_for_start "$winner_log" || fail "of two starts at once, the other one did not come up"
wait_for tray_icon 100 || fail "of two starts at once, the one that stayed has no icon"
holds_for '[ "$(notifiers)" = 1 ]' 4 || fail "two starts at once left $(notifiers) notifiers"
pass "two starts at once leave exactly one notifier; the other ends with 0 and shows nothing"

# The session ends: Windows tells every top-level window, then ends the process. Wine then
# starts a new session, which runs the Startup link the notifier made.
[ -f "$startup/CaddelowNotifier.lnk" ] || fail "the notifier made no Startup link"
tray_icon || fail "the notifier's icon is not docked"
old_icon=$icon_window
wineboot --end-session >"$out/end-session.log" 2>&1 || fail "wineboot --end-session failed"
wait_exit "$notifier_pid" 30 || fail "the notifier outlived the end of the session"
notifier_pid=
[ "$exit_code" -eq 0 ] || fail "the end of the session ended the notifier with $exit_code"
tile_file_whole "$out/appdata/Caddelow/tiles.json" || fail "the tile file is not whole after the end of the session"
# It removed its icon itself (NIM_DELETE, 2), as on Quit: Wine would drop the icon of a killed
# program too, but Windows leaves it in the tray until the mouse passes over it.
grep 'Shell_NotifyIconW dwMessage' "$winner_log" | tail -n 1 | grep -q 'dwMessage = 2,' ||
    fail "the notifier did not remove its icon at the end of the session"
wait_for '! xdotool search --onlyvisible --classname "^explorer.exe$" | grep -qx "$old_icon"' 30 ||
    fail "the notifier's icon stayed in the tray after the end of the session"
pass "at the session's end the notifier removes its icon and ends with 0"
wait_for '[ "$(notifiers)" = 1 ] && tray_icon' 300 && holds_for '[ "$(notifiers)" = 1 ]' 4 ||
    fail "the next logon's Startup link did not bring up exactly one notifier ($(notifiers) run)"
pass "at the next logon the Startup link starts the notifier again and it docks"

quit_from_menu || fail "the tray menu did not open"
wait_for '[ "$(notifiers)" = 0 ]' 150 || fail "Quit did not end the notifier"
