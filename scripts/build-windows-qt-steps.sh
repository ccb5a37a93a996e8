#!/bin/sh
# The steps of scripts/build-windows-qt.sh that run inside a Debian root, with the work folder at
# /qt: the host tools on Debian 12, Qt for Windows on Debian 13.
# Usage: sh /qt/steps.sh host-tools|windows|notices <top folder>
set -eu
step=$1
top=$2
stage=/qt/stage/$top
export DEBIAN_FRONTEND=noninteractive
apt-get update -q >/dev/null

# Only what the notifier needs, the same in both builds; every library Qt bundles is the bundled
# one, so that the Windows DLLs carry no library of the build machine's.
common="-G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
    -DFEATURE_pkg_config=OFF -DFEATURE_sql=OFF -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF
    -DFEATURE_xml=OFF -DFEATURE_dbus=OFF -DINPUT_opengl=no -DFEATURE_opengl=OFF -DFEATURE_vulkan=OFF
    -DFEATURE_openssl=OFF -DFEATURE_icu=OFF -DFEATURE_zstd=OFF -DFEATURE_glib=OFF
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_doubleconversion=OFF
    -DFEATURE_androiddeployqt=OFF"

case $step in
host-tools)
    # moc, rcc, uic, syncqt and the rest of what a cross build takes from QT_HOST_PATH: Qt Core and
    # the tools only, against Debian 12's glibc, so that they run on 12 and 13.
    apt-get install -y -q --no-install-recommends g++ cmake ninja-build >/dev/null
    # shellcheck disable=SC2086
    cmake -S /qt/source/qt -B /qt/host-build $common -DCMAKE_INSTALL_PREFIX="$stage/host" \
        -DFEATURE_gui=OFF -DFEATURE_widgets=OFF -DFEATURE_network=OFF -DFEATURE_testlib=OFF \
        -DFEATURE_system_libb2=OFF -DFEATURE_journald=OFF -DFEATURE_libudev=OFF
    ninja -C /qt/host-build -j"$(nproc)"
    cmake --install /qt/host-build --strip >/dev/null
    ;;
windows)
    # Debian 13's MinGW-w64 (GCC 14, mingw-w64 12): Debian 12's cannot build this Qt. Its
    # attribution scanner lists what the DLLs bundle.
    apt-get install -y -q --no-install-recommends g++-mingw-w64-x86-64-posix cmake ninja-build \
        python3 qt6-documentation-tools >/dev/null
    # The DLLs sit in a folder that other programs share, so nothing of them may carry a name that
    # another program's Qt or MinGW runtime has: every Qt DLL and plugin is named with the infix
    # of the pin (Qt6Core<infix>.dll), and the C/C++ runtime is linked into each of them. Qt's own
    # static_runtime feature is for static builds only; for a shared MinGW build it would pass
    # -static to the links, which is what these flags do.
    read -r _ _ _ layout </qt/pin
    infix=${layout#infix:}
    infix=${infix%%,*}
    static="-static"
    # shellcheck disable=SC2086
    cmake -S /qt/source/qt -B /qt/windows-build $common -DCMAKE_INSTALL_PREFIX="$stage" \
        -DCMAKE_TOOLCHAIN_FILE=/qt/mingw-w64-x86_64.cmake \
        -DQT_HOST_PATH="$stage/host" -DQT_HOST_PATH_CMAKE_DIR="$stage/host/lib/cmake" \
        -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
        -DFEATURE_tabletevent=OFF \
        -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF -DFEATURE_system_harfbuzz=OFF \
        -DFEATURE_system_freetype=OFF -DFEATURE_system_textmarkdownreader=OFF \
        -DQT_LIBINFIX="$infix" -DCMAKE_SHARED_LINKER_FLAGS="$static" \
        -DCMAKE_MODULE_LINKER_FLAGS="$static" -DCMAKE_EXE_LINKER_FLAGS="$static"
    ninja -C /qt/windows-build -j"$(nproc)"
    cmake --install /qt/windows-build --strip >/dev/null

    # No DLL of Qt's may need the MinGW runtime's DLLs, nor one of Qt's under its plain name.
    for dll in "$stage"/bin/*.dll $(find "$stage/plugins" -name '*.dll'); do
        if x86_64-w64-mingw32-objdump -p "$dll" | awk -v own="$infix.dll" '
            $1 == "DLL" && $2 == "Name:" && ($3 ~ /^(libstdc|libgcc|libwinpthread)/ ||
                ($3 ~ /^Qt6/ && substr($3, length($3) - length(own) + 1) != own)) { print; bad = 1 }
            END { exit !bad }'; then
            echo "$dll needs a DLL that another program may ship under the same name" >&2
            exit 1
        fi
    done
    # The entry-point library is linked into programs by whatever MinGW builds them.
    if x86_64-w64-mingw32-nm -u "$stage"/lib/libQt6EntryPoint*.a | grep -E '__stack_chk|_chk$'; then
        echo "libQt6EntryPoint.a needs the stack protector's or fortified functions' symbols" >&2
        exit 1
    fi

    cp /qt/pin "$stage/caddelow-qt-pin"
    ;;
notices)
    # Which files were compiled into the DLLs: every source, and every header an object includes
    # (not the build system's own files, which ninja lists as the build file's dependencies).
    ninja -C /qt/windows-build -t deps |
        awk '/^[^ ]/ { keep = ($1 ~ /\.obj:$/) } /^    / && keep { sub(/^    /, ""); print }' >/qt/used-files
    python3 -c 'import json, sys
for entry in json.load(open(sys.argv[1])):
    print(entry["file"])' /qt/windows-build/compile_commands.json >>/qt/used-files
    /usr/lib/qt6/libexec/qtattributionsscanner --output-format json --basedir /qt/source/qt \
        -o /qt/attributions.json /qt/source/qt
    read -r package version checksum layout </qt/pin
    qt_version=${version%%[+~-]*}
    python3 /qt/qt-notices.py --source /qt/source/qt --build /qt/windows-build \
        --attributions /qt/attributions.json --used /qt/used-files \
        --package "$package" --version "$version" --qt-version "$qt_version" \
        --mingw "$(dpkg-query -W -f='gcc-mingw-w64 ${Version}' gcc-mingw-w64-base), $(dpkg-query -W -f='mingw-w64 ${Version}' mingw-w64-common)" \
        --mingw-copyright /usr/share/doc/gcc-mingw-w64-base/copyright \
        --mingw-copyright /usr/share/doc/mingw-w64-common/copyright \
        >"$stage/THIRD-PARTY-NOTICES.txt"
    ;;
*)
    echo "unknown step $step" >&2
    exit 2
    ;;
esac
