#!/bin/sh
# Builds the notifier's Windows shell layer and resource script with the MinGW-w64 cross tools
# and runs a driver under Wine. Exit code 77 (reported as skipped) when the tools are missing.
# The -posix compilers, as the Windows build uses: only they have the C++ threads Qt needs.
set -eu
src=$1
out=$2
sources=${3:-}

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

# Without a Windows Qt nothing else can be linked; check at least that every other file the
# Windows build compiles (the notifier and its tests, as CMake lists them) compiles for Windows
# against this machine's Qt headers.
qt=/usr/include/x86_64-linux-gnu/qt6
if [ -n "$sources" ] && [ -d "$qt/QtCore" ]; then
    failed=0
    count=0
    while IFS='|' read -r file generated; do
        [ -n "$file" ] || continue
        count=$((count + 1))
        if ! x86_64-w64-mingw32-g++-posix -std=c++17 -fsyntax-only -Wall -Wextra -Wno-attributes \
            -DQT_NO_KEYWORDS -DQT_DISABLE_DEPRECATED_UP_TO=0x060700 \
            -DCADDELOW_FIXTURES='"fixtures"' -DCADDELOW_NOTIFIER_EXE='"CaddelowNotifier.exe"' \
            -I "$src/src" -I "$src/src/platform/windows" -I "$src/tests" ${generated:+-I "$generated"} \
            -I "$qt" -I "$qt/QtCore" -I "$qt/QtGui" -I "$qt/QtWidgets" -I "$qt/QtNetwork" \
            -I "$qt/QtTest" "$file"; then
            echo "FAIL: $file does not compile for Windows"
            failed=1
        fi
    done <<EOF
$(sort -t"|" -k1,1 -u "$sources")
EOF
    [ "$failed" -eq 0 ] || exit 1
    echo "PASS: the $count files the Windows build compiles compile for Windows"
fi

# A private Wine prefix, without the Mono and Gecko installers' dialogs.
export WINEPREFIX="$out/prefix" WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY
WINEDEBUG=-all wineboot --init >/dev/null 2>&1 || true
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
if grep -q 'propertystore_SetValue' "$out/wine-trace.txt" &&
    grep -q 'propertystore_Commit' "$out/wine-trace.txt"; then
    echo "PASS: the Startup link's property store received a value and committed it"
else
    echo "FAIL: no trace of the link's application user-model id being set"
    status=1
fi
exit $status
