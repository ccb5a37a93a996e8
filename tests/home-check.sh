#!/bin/sh
# Shows that a test run leaves the user's home as it found it: the folders where desktop menus,
# their icons and file types live (where Wine's menu builder writes when a program in a prefix
# makes a Start-menu shortcut). "record" lists them before the run, "compare" after it and fails
# on any difference. The home is the one CTest was started with (these two tests get no other).
# Usage: home-check.sh record|compare <listing-file>
set -eu
data=${XDG_DATA_HOME:-$HOME/.local/share}
config=${XDG_CONFIG_HOME:-$HOME/.config}

listing() {
    for folder in "$data/applications" "$data/desktop-directories" "$data/icons" "$data/mime" \
        "$config/menus"; do
        if [ -e "$folder" ]; then
            find "$folder" -printf '%p %y %s %T@\n'
        else
            echo "$folder absent"
        fi
    done | LC_ALL=C sort
}

case $1 in
    record)
        listing >"$2"
        echo "PASS: recorded $(wc -l <"$2") entries of the menu folders under $HOME"
        ;;
    compare)
        [ -f "$2" ] || { echo "FAIL: no listing from before the run in $2"; exit 1; }
        listing >"$2.after"
        if diff -u "$2" "$2.after"; then
            echo "PASS: the menu folders under $HOME are as before the run"
        else
            echo "FAIL: the run changed the menu folders under $HOME (above: - before, + after)"
            exit 1
        fi
        ;;
    *) echo "Usage: $0 record|compare <listing-file>" >&2; exit 2 ;;
esac
