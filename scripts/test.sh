#!/bin/sh
# Installs what is missing, builds the notifier with its tests and runs every test through CTest:
# first the regular build, then the same suite built with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer, together with the fuzz targets, each run for a bounded time; then
# the Windows build, cross-built with MinGW-w64, with its tests run under Wine, against the pinned
# Qt for Windows (CADDELOW_WINDOWS_QT, or the one scripts/build-windows-qt.sh built, here if need
# be).
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
jobs=$(nproc)

scripts/build.sh build
(cd build && ctest --output-on-failure -j"$jobs")

# ---- The Debian package: two release builds of this checkout, in two folders at two times, give
# the same .deb; lintian, Debian's own checker, finds no error in it; its program is hardened.
deb_out=$(mktemp -d)
CADDELOW_REPRODUCIBLE_OUT="$deb_out" scripts/check-reproducible.sh deb || { rm -rf "$deb_out"; exit 1; }
deb=$(ls "$deb_out"/caddelow-notifier_*.deb)
lint_status=0
lintian --fail-on error --display-info --pedantic --show-overrides "$deb" >"$deb_out/lintian.txt" 2>&1 ||
    lint_status=$?
echo "$(lintian --version) on $(basename "$deb"), every tag and override:"
grep -v '^running with root privileges' "$deb_out/lintian.txt" || true
[ "$lint_status" -eq 0 ] || { rm -rf "$deb_out"; echo "FAIL: lintian reports an error on $(basename "$deb")"; exit 1; }
# Its program has every hardening this release's dpkg-buildflags offers.
dpkg-deb -x "$deb" "$deb_out/unpacked"
sh tests/package/check-hardening.sh "$deb_out/unpacked/usr/bin/CaddelowNotifier" ||
    { rm -rf "$deb_out"; exit 1; }
rm -rf "$deb_out"
# ---- end of the Debian package

CC=clang CXX=clang++ scripts/build.sh build-sanitize -DCMAKE_BUILD_TYPE=Debug \
    -DCADDELOW_SANITIZE=ON -DCADDELOW_FUZZ=ON
(cd build-sanitize && ctest --output-on-failure -j"$jobs")

# The Windows part: the pinned Qt for Windows from CADDELOW_WINDOWS_QT or the cache; without it,
# built once into the cache. Skipped, with one line that says why, when there is none and none can
# be built (no network, say), or when CADDELOW_WINDOWS_QT names none (e.g. "none").
why=$(mktemp)
qt_status=0
qt=$(scripts/windows-qt.sh 2>"$why") || qt_status=$?
# A CADDELOW_WINDOWS_QT that is not the pinned archive is set aside in one line.
grep '^Not using' "$why" || true
if [ "$qt_status" -eq 1 ]; then
    echo "No pinned Qt for Windows at hand: building it once from Debian's qt6-base source into" \
        "the cache, about 10 minutes on 15 cores, over an hour on two (or set" \
        "CADDELOW_WINDOWS_QT to the pinned archive, or to none)"
    qt_log=$(mktemp)
    if scripts/build-windows-qt.sh >"$qt_log" 2>&1; then
        tail -n 1 "$qt_log"
        qt_status=0
        qt=$(CADDELOW_WINDOWS_QT='' scripts/windows-qt.sh 2>"$why") || qt_status=$?
    else
        echo "no Qt for Windows, and it could not be built: $(tail -n 1 "$qt_log")" >"$why"
    fi
    rm -f "$qt_log"
fi
if [ "$qt_status" -eq 0 ]; then
    rm -f "$why"
    windows_start=$(date +%s)
    CADDELOW_WINDOWS_QT="$qt" scripts/build-windows.sh build-windows
    (cd build-windows && ctest --output-on-failure -j"$jobs")
    echo "The Windows build and its tests under Wine took $(($(date +%s) - windows_start)) s"
else
    echo "SKIPPED: the Windows build and its tests under Wine: $(tail -n 1 "$why")"
    rm -f "$why"
fi

# ---- The Windows packages: two release builds give the same ZIP, installer, MSI and programs,
# against the Qt for Windows of the part above; skipped with it.
if [ "$qt_status" -eq 0 ]; then
    CADDELOW_WINDOWS_QT="$qt" scripts/check-reproducible.sh windows
else
    echo "SKIPPED: two Windows builds compared: no Qt for Windows (see above)"
fi
# ---- end of the Windows packages
