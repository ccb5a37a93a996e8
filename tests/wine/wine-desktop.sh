# Helpers of the Wine process tests, sourced after scripts/virtual-desktop.sh: the notifier for
# Windows started under Wine on the virtual desktop, seen and driven from outside.
# Needs: WINEPREFIX set; out (a scratch folder).

# No Mono or Gecko installer dialogs, and no menu entries on the Linux desktop for the links
# the notifier and its installer write.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

fail() { echo "FAIL: $*"; exit 1; }

# Lays out the notifier as `cmake --install` does from the build folder $1 into $out/installed,
# from a quiet prefix server, with an empty tile folder in $out/appdata; sets notifier.
install_notifier() {
    # The unit tests may still hold the prefix's server with no desktop: start from a quiet one.
    wineserver -w
    rm -rf "$out" && mkdir -p "$out/appdata/Caddelow"
    cmake --install "$1" --prefix "$out/installed" >"$out/install.log" 2>&1 ||
        { cat "$out/install.log"; fail "cmake --install failed"; }
    notifier="$out/installed/CaddelowNotifier.exe"
}

# How many notifiers run in the prefix (needs wine_run and wintool).
notifiers() { "$wine_run" "$wintool" count CaddelowNotifier.exe 2>/dev/null | tr -d '\r'; }

# True when the tile file $1 still parses and holds the tile "later".
tile_file_whole() {
    python3 -c 'import json, sys; t = json.load(open(sys.argv[1])); assert any(x["id"] == "later" for x in t)' \
        "$1" 2>/dev/null
}
pass() { echo "PASS: $*"; }

# The Windows name of a Unix path (Wine's drive Z: is the Unix root).
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }

# Waits up to $2 tenths of a second for the shell command $1 to succeed.
wait_for() {
    w_i=0
    until eval "$1"; do
        w_i=$((w_i + 1))
        [ "$w_i" -gt "$2" ] && return 1
        sleep 0.1
    done
}

# True when the shell command $1 succeeds at each poll for $2 seconds: a count that must stay
# as it is, also against a start that comes later.
holds_for() {
    h_end=$(($(date +%s) + $2))
    while [ "$(date +%s)" -lt "$h_end" ]; do
        eval "$1" || return 1
        sleep 0.2
    done
    eval "$1"
}

# Starts the Windows program $1 in the background with APPDATA set to the Windows path $2 (Wine
# gives every program the prefix's own APPDATA; cmd passes on what it is told), its output in
# the file $3. Sets notifier_pid (the cmd that waits for the program and ends with its code).
start_notifier() {
    # cmd cannot be handed quotes through Wine's command line; "cd" takes a folder with blanks.
    WINEQT_FORCE_STDERR_LOGGING=1 wine cmd /c \
        "set APPDATA=$2&& cd /d $(windows_path "$(dirname "$1")")&& $(basename "$1")" >"$3" 2>&1 &
    notifier_pid=$!
}

# The Startup folder of the prefix's user, where the notifier puts its link.
startup_folder() {
    echo "$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/StartUp"
}

# Starts a virtual desktop with a tray (stopped again when the script ends), then the Windows
# notifier $1 on it with APPDATA set to the Windows path $2 and its output in the file $3, and
# waits until it runs and its icon is docked; fails otherwise.
start_docked_notifier() {
    notifier_pid=
    # Under set -e a failing command would end the trap early and leave the desktop running.
    trap '[ -n "$notifier_pid" ] && kill "$notifier_pid" 2>/dev/null || true; stop_virtual_desktop || true; wineserver -k 2>/dev/null || true' EXIT INT TERM
    start_virtual_desktop
    start_notifier "$1" "$2" "$3"
    wait_for_start "$3" || { cat "$3"; fail "the notifier $1 did not run"; }
    wait_for tray_icon 100 || fail "the icon of the notifier $1 is not docked in the tray"
}

# True when the notifier's log $1 has a line matching the pattern $2.
log_has() { grep -q -- "$2" "$1" 2>/dev/null; }

# Waits up to a minute for the notifier's first tick in its log $1; false at once when it ended.
wait_for_start() {
    start_log=$1
    wait_for 'log_has "$start_log" "Tick at" || ! kill -0 "$notifier_pid" 2>/dev/null' 600 &&
        log_has "$start_log" "Tick at"
}

# The X window of a Wine tray icon docked in trayer (Wine's explorer owns it), with its geometry
# in icon_x icon_y icon_w icon_h. Fails when there is none.
tray_icon() {
    for w in $(xdotool search --onlyvisible --classname '^explorer.exe$' 2>/dev/null); do
        eval "$(xdotool getwindowgeometry --shell "$w")"
        # trayer sits at the bottom right: 824,744 200x24.
        if [ "$X" -ge 824 ] && [ "$Y" -ge 744 ] && [ "$WIDTH" -gt 4 ] && [ "$WIDTH" -le 32 ]; then
            icon_window=$w icon_x=$X icon_y=$Y icon_w=$WIDTH icon_h=$HEIGHT
            return 0
        fi
    done
    return 1
}

# A balloon Wine draws above the tray: a visible explorer.exe window outside the tray, wider
# than an icon. Sets balloon_window.
balloon() {
    for w in $(xdotool search --onlyvisible --classname '^explorer.exe$' 2>/dev/null); do
        eval "$(xdotool getwindowgeometry --shell "$w")"
        if [ "$Y" -lt 744 ] && [ "$WIDTH" -gt 60 ]; then
            balloon_window=$w
            return 0
        fi
    done
    return 1
}

# As a user: right-click the tray icon, go up to the last entry of the menu ("Quit"), choose it.
# A click that a busy Wine lets pass (seen under Wine 10 on a loaded machine) is given again, as a
# user would, up to three times.
quit_from_menu() {
    q_try=0
    while :; do
        tray_icon || return 1
        xdotool mousemove $((icon_x + icon_w / 2)) $((icon_y + icon_h / 2)) click 3
        wait_for '[ -n "$(xdotool search --onlyvisible --classname "^caddelownotifier.exe$" 2>/dev/null)" ]' 50 &&
            break
        q_try=$((q_try + 1))
        [ "$q_try" -lt 3 ] || return 1
        xdotool key Escape
    done
    sleep 0.3
    xdotool key Up
    sleep 0.2
    xdotool key Return
}

# Waits up to $2 seconds for the process $1 to end; its exit code in exit_code.
wait_exit() {
    w_i=0
    while kill -0 "$1" 2>/dev/null; do
        w_i=$((w_i + 1))
        [ "$w_i" -gt $(($2 * 10)) ] && return 1
        sleep 0.1
    done
    exit_code=0
    wait "$1" || exit_code=$?
}
