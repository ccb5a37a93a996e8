#!/bin/sh
# Builds the notifier's Windows shell layer and resource script with the MinGW-w64 cross tools
# and runs a driver under Wine. Exit code 77 (reported as skipped) when the tools are missing.
# The -posix compilers, as the Windows build uses: only they have the C++ threads Qt needs.
set -eu
src=$1
out=$2

for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-windres wine; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIPPED: $tool is not installed"
        exit 77
    fi
done

rm -rf "$out" && mkdir -p "$out"
x86_64-w64-mingw32-windres -I "$src/resources" "$src/resources/CaddelowNotifier.rc" \
    -O coff -o "$out/CaddelowNotifier.res"
x86_64-w64-mingw32-windres -I "$src/resources" "$src/resources/CaddelowNotifier.manifest.rc" \
    -O coff -o "$out/CaddelowNotifier.manifest.res"
x86_64-w64-mingw32-g++-posix -std=c++17 -O1 -Wall -Wextra -static -I "$src/src/platform/windows" \
    "$src/tests/wine/winshell_driver.cpp" "$src/src/platform/windows/winshell.cpp" \
    "$out/CaddelowNotifier.res" "$out/CaddelowNotifier.manifest.res" \
    -lole32 -lshell32 -luuid -lversion -ladvapi32 -o "$out/winshell_driver.exe"

# A private Wine prefix and home, without the Mono and Gecko installers' dialogs and without
# Wine's menu builder (it would write the shortcuts' menu entries into the home).
export WINEPREFIX="$out/prefix" HOME="$out/home" WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME
mkdir -p "$HOME"
unset DISPLAY
WINEDEBUG=-all wineboot --init >/dev/null 2>&1 || true
# Drive Y: is drive C:'s folder once more, as subst or a second mapping makes it: one file
# reached through two drive letters.
ln -sfn "$WINEPREFIX/drive_c" "$WINEPREFIX/dosdevices/y:"
export CADDELOW_SAME_FOLDER_DRIVE=Y:
# Wine's shell traces the user-model id calls it does not keep, the process's and the link
# property's; that trace is the evidence.
status=0
WINEDEBUG="-all,fixme+shcore,fixme+shell" wine "$out/winshell_driver.exe" 2>"$out/wine-trace.txt" ||
    status=$?
if grep -q 'SetCurrentProcessExplicitAppUserModelID L"Caddelow.Notifier"' "$out/wine-trace.txt"; then
    echo 'PASS: the shell received SetCurrentProcessExplicitAppUserModelID("Caddelow.Notifier")'
else
    echo "FAIL: no trace of the user-model id call; Wine said:"
    cat "$out/wine-trace.txt"
    status=1
fi
# Wine's trace shows the property store's calls with addresses, not the key or the value: the
# check is that the link made with the notifier's id, between the driver's marks, had a value
# set on its property store and committed.
sed -n '/^MARK: link with Caddelow.Notifier begins/,/^MARK: link with Caddelow.Notifier ends/p' \
    "$out/wine-trace.txt" >"$out/notifier-link-trace.txt"
if grep -A1 'propertystore_SetValue' "$out/notifier-link-trace.txt" | grep -q 'propertystore_Commit'; then
    echo "PASS: the Startup link with the notifier's id had a value set on its property store and committed (Wine shows neither key nor value)"
else
    echo "FAIL: no value set and committed on the property store of the Startup link with the notifier's id; Wine said:"
    cat "$out/wine-trace.txt"
    status=1
fi
exit $status
