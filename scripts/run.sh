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
trap 'kill "$pid" 2>/dev/null; stop_virtual_desktop' EXIT INT TERM
start_virtual_desktop

APPDATA="$demo/appdata" XDG_CONFIG_HOME="$demo/config" XDG_RUNTIME_DIR="$demo/runtime" \
    QT_FORCE_STDERR_LOGGING=1 "$notifier" 2>"$demo/notifier.log" &
pid=$!
sleep 4
shot="$demo/screenshot.png"
import -window root "$shot"
echo "Notifier log:"
sed 's/^/  /' "$demo/notifier.log"
echo "Screenshot of the virtual desktop: $shot"
