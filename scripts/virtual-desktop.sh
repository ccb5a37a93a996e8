#!/bin/sh
# Helpers for a private virtual desktop: an Xvfb server with a trayer tray host.
# Source this file, then call start_virtual_desktop; it sets DISPLAY and registers cleanup.

start_virtual_desktop() {
    vd_dir=$(mktemp -d)
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$vd_dir/display" 2>/dev/null &
    vd_xvfb=$!
    i=0
    while [ ! -s "$vd_dir/display" ]; do
        i=$((i + 1)); [ $i -gt 100 ] && { echo "Xvfb did not start" >&2; return 1; }
        sleep 0.1
    done
    DISPLAY=":$(cat "$vd_dir/display")"
    export DISPLAY
    trayer --edge bottom --align right --widthtype pixel --width 200 --height 24 \
        --transparent false >/dev/null 2>&1 &
    vd_trayer=$!
    sleep 1
}

stop_virtual_desktop() {
    [ -n "${vd_trayer:-}" ] && kill "$vd_trayer" 2>/dev/null
    [ -n "${vd_xvfb:-}" ] && kill "$vd_xvfb" 2>/dev/null
    [ -n "${vd_dir:-}" ] && rm -rf "$vd_dir"
    vd_trayer=; vd_xvfb=; vd_dir=
}
