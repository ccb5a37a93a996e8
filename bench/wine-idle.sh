#!/bin/sh
# The Windows build's cost at idle under Wine, against the bare Qt tray program cross-built with
# the same Qt: wake-ups (context switches of all threads of the program's process) per minute,
# CPU seconds per hour and resident memory, the programs measured over the same stretch of
# time, the notifier with 100 tiles none of them due. Wine's server, which the programs call,
# is not counted. A second baseline, the bare tray with a listening local server as the
# notifier's command server, tells what Qt's server costs under Wine from the notifier's own
# work. Prints the rows of the benchmark table.
# Usage: bench/wine-idle.sh [windows-build-dir] [seconds]   (default build-windows, 120; whole
# minutes)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build-windows}" && pwd)
seconds=${2:-120}
out=$(mktemp -d)
export WINEPREFIX="$out/prefix" HOME="$out/home" XDG_DATA_HOME="$out/home/.local/share"
export XDG_CONFIG_HOME="$out/home/.config" XDG_CACHE_HOME="$out/home/.cache"
mkdir -p "$HOME"
. "$here/scripts/virtual-desktop.sh"
. "$here/tests/wine/wine-desktop.sh"
trap 'kill $notifier_pid $bare_pid $listening_pid 2>/dev/null || true; wineserver -k 2>/dev/null || true; stop_virtual_desktop || true; rm -rf "$out"' EXIT INT TERM
notifier_pid= bare_pid= listening_pid=

(unset DISPLAY; wineboot --init >/dev/null 2>&1 || true; wineserver -w)
install_notifier "$build"
cp "$build/bench/minimal_tray.exe" "$build/bench/minimal_tray_listening.exe" "$out/installed/"
python3 - "$out/appdata/Caddelow/tiles.json" <<'PY'
import json, sys
tiles = [{"id": "tile-%d" % i, "title": "Tile %d" % i, "targetDate": "2999-01-%02d" % (1 + i % 28),
          "isLooped": i % 5 == 0, "loopInterval": "Weekly" if i % 5 == 0 else ""} for i in range(100)]
json.dump(tiles, open(sys.argv[1], "w"), indent=2)
PY
start_virtual_desktop
start_notifier "$out/installed/CaddelowNotifier.exe" "$(windows_path "$out/appdata")" "$out/notifier.log"
wait_for_start "$out/notifier.log" || { cat "$out/notifier.log"; fail "the notifier did not run"; }
start_notifier "$out/installed/minimal_tray.exe" "$(windows_path "$out/appdata")" "$out/bare.log"
bare_pid=$notifier_pid
wait_for 'log_has "$out/bare.log" ready' 600 || fail "the bare tray program did not run"
start_notifier "$out/installed/minimal_tray_listening.exe" "$(windows_path "$out/appdata")" "$out/listening.log"
listening_pid=$notifier_pid
wait_for 'log_has "$out/listening.log" ready' 600 || fail "the listening tray program did not run"
! log_has "$out/listening.log" "cannot listen" || fail "the listening tray program could not listen"

# The Linux process of a Windows program: Wine names it after the program's file. Only this
# run's prefix counts: other Wine runs on the machine may run programs of the same name.
pid_of() {
    for pid in $(pgrep -x "$(printf '%.15s' "$1")"); do
        if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX"; then
            echo "$pid"
            return
        fi
    done
}
switches() {
    cat /proc/"$1"/task/*/status 2>/dev/null |
        awk '/^(non)?voluntary_ctxt_switches:/ { n += $2 } END { print n + 0 }'
}
# Each thread's switches, one "tid name count" a line, to tell on standard error which woke.
per_thread() {
    for task in /proc/"$1"/task/*; do
        awk -v tid="${task##*/}" '/^Name:/ { name = $2 }
            /^(non)?voluntary_ctxt_switches:/ { n += $2 }
            END { print tid, name, n + 0 }' "$task/status" 2>/dev/null || true
    done
}
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ n += $1 } END { print n + 0 }'; }
rss_kb() { awk '/^VmRSS:/ { print $2 }' /proc/"$1"/status; }
ours=$(pid_of CaddelowNotifier.exe)
bare=$(pid_of minimal_tray.exe)
listening=$(pid_of minimal_tray_listening.exe)
[ -n "$ours" ] && [ -n "$bare" ] && [ -n "$listening" ] || fail "the programs' processes were not found"
# Whole minutes from the middle of one: each holds one tick, whatever the phase of the clock when
# the measurement starts (a stretch of 130 s holds two or three).
seconds=$(( seconds < 60 ? 60 : seconds / 60 * 60 ))
sleep 5
now=$(date +%S)
sleep $(( (90 - ${now#0}) % 60 + 1 ))
s0=$(switches "$ours") b0=$(switches "$bare") l0=$(switches "$listening")
c0=$(cpu_ns "$ours") d0=$(cpu_ns "$bare")
per_thread "$ours" >"$out/threads0"
per_thread "$listening" >"$out/listening0"
sleep "$seconds"
s1=$(switches "$ours") b1=$(switches "$bare") l1=$(switches "$listening")
c1=$(cpu_ns "$ours") d1=$(cpu_ns "$bare")
per_thread "$ours" >"$out/threads1"
per_thread "$listening" >"$out/listening1"
awk 'NR == FNR { before[$1] = $3; next }
     { printf "    notifier thread %s %s: %d switches\n", $2, $1, $3 - before[$1] }' \
    "$out/threads0" "$out/threads1" >&2
awk 'NR == FNR { before[$1] = $3; next }
     { printf "    listening bare tray thread %s %s: %d switches\n", $2, $1, $3 - before[$1] }' \
    "$out/listening0" "$out/listening1" >&2
awk -v s="$((s1 - s0))" -v b="$((b1 - b0))" -v l="$((l1 - l0))" -v c="$((c1 - c0))" -v d="$((d1 - d0))" \
    -v t="$seconds" -v r="$(rss_kb "$ours")" -v q="$(rss_kb "$bare")" 'BEGIN {
    m = t / 60; h = t / 3600
    printf "| Wine: idle wake-ups, all threads, 100 tiles none due (%d s) | %.2f per min | %.2f per min | %.2f x | (reported) |\n", t, s / m, b / m, (b > 0 ? s / b : 0)
    printf "| Wine: idle wake-ups against the bare tray with a listening local server | %.2f per min | %.2f per min | %.2f x | (reported) |\n", s / m, l / m, (l > 0 ? s / l : 0)
    printf "| Wine: idle CPU, all threads | %.2f CPU s/h | %.2f CPU s/h | %.2f x | (reported) |\n", c / 1e9 / h, d / 1e9 / h, (d > 0 ? c / d : 0)
    printf "| Wine: resident memory at idle | %.2f MiB | %.2f MiB | %.2f x | (reported) |\n", r / 1024, q / 1024, r / q
}'
