#!/bin/sh
# Installs what is missing, builds the notifier and starts it.
# With a desktop (DISPLAY set) it runs there until "Quit". Without one it runs on a private
# virtual desktop with a throw-away tile folder, saves a screenshot and stops again.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
scripts/build.sh build-run -DCADDELOW_BUILD_TESTS=OFF
notifier="$PWD/build-run/CaddelowNotifier"

if [ -n "${DISPLAY:-}" ]; then
    exec "$notifier"
fi

. scripts/virtual-desktop.sh
demo=$(mktemp -d /tmp/caddelow-demo.XXXXXX)
mkdir -p "$demo/appdata/Caddelow" "$demo/config"
mkdir -m 700 "$demo/runtime"
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; stop_virtual_desktop' EXIT INT TERM
start_virtual_desktop

# Sample tiles: a daily show that is due at once and moves on to tomorrow, a film with a poster
# that comes out at the next minute, and one that is not due yet.
next_minute=$(date -d '+1 minute' '+%F %H:%M')
convert -size 1280x720 gradient:'#4a34a0'-'#1884a0' -gravity center -fill white \
    -font DejaVu-Sans-Bold -pointsize 120 -annotate 0 'PREMIERE' "$demo/poster.png" 2>/dev/null ||
    convert -size 1280x720 gradient:'#4a34a0'-'#1884a0' "$demo/poster.png"
cat >"$demo/appdata/Caddelow/tiles.json" <<JSON
[
    {"id": "sample-daily", "title": "Morning Briefing", "targetDate": "$(date -d yesterday +%F)",
     "isLooped": true, "loopInterval": "Daily", "statusLabel": "New Episode"},
    {"id": "sample-film", "title": "The Long Countdown \u2022 Director's Cut",
     "targetDate": "${next_minute% *}", "airTime": "${next_minute#* }",
     "statusLabel": "Released", "imagePath": "$demo/poster.png"},
    {"id": "sample-later", "title": "Next Year's Sequel", "targetDate": "$(date -d '+1 year' +%F)"}
]
JSON

APPDATA="$demo/appdata" XDG_CONFIG_HOME="$demo/config" XDG_RUNTIME_DIR="$demo/runtime" \
    QT_FORCE_STDERR_LOGGING=1 "$notifier" 2>"$demo/notifier.log" &
pid=$!
echo "Waiting for the film's release at ${next_minute#* } ..."
i=0
until grep -q 'Notification: "The Long Countdown"' "$demo/notifier.log"; do
    i=$((i + 1)); [ $i -gt 90 ] && { echo "No announcement within 90 s" >&2; break; }
    sleep 1
done
sleep 1
shot="$demo/screenshot.png"
import -window root "$shot"
echo "Notifier log:"
sed 's/^/  /' "$demo/notifier.log"
echo "Tile file as the notifier left it: $demo/appdata/Caddelow/tiles.json"
echo "Screenshot of the balloon on the virtual desktop: $shot"
