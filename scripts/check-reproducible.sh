#!/bin/sh
# Builds the checkout twice, as a rebuilder would, and compares what comes out byte for byte:
# two copies of its files in two folders of different names and depths, built one after the other
# (so at different times), release builds without the tests, both under umask 022 as
# dpkg-buildpackage builds.
# The date they carry is SOURCE_DATE_EPOCH: the environment's, else the time of the checkout's
# commit, given to each configure. On a difference it names every file that differs, shows diffoscope's account of the
# first (or cmp's first differing byte, without diffoscope) and fails.
#
# Usage: scripts/check-reproducible.sh deb|windows...
#   deb      the .deb
#   windows  the ZIP, the NSIS installer, the MSI, and the notifier's and the setup helper's
#            exe, built against the Qt for Windows that scripts/windows-qt.sh finds
#            (CADDELOW_WINDOWS_QT)
# Environment: CADDELOW_REPRODUCIBLE_KEEP=1 keeps the two builds (their folder is printed);
#   CADDELOW_REPRODUCIBLE_OUT=<folder> receives what the first build made, when both agree.
set -eu
cd "$(dirname "$0")/.."
here=$PWD
[ $# -gt 0 ] || { sed -n '10,16p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
for kind in "$@"; do
    case $kind in deb | windows) ;; *) echo "Unknown kind $kind: give deb or windows" >&2; exit 2 ;; esac
done
# The date reaches the build through its configuration alone, as with a cmake and cpack run by
# hand: the copies have no git history, and cpack sees no SOURCE_DATE_EPOCH of ours.
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
# The commit names the MSI's package code; the copies have no history to tell it.
commit=$(git rev-parse HEAD)
unset SOURCE_DATE_EPOCH
# Signing makes the files differ by design (README: comparing a signed file): never here.
unset CADDELOW_SIGN_PKCS12 CADDELOW_SIGN_PASSWORD_FILE CADDELOW_SIGN_TIMESTAMP_URL
umask 022
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

work=$(mktemp -d "${TMPDIR:-/tmp}/caddelow-reproducible.XXXXXX")
if [ "${CADDELOW_REPRODUCIBLE_KEEP:-}" = 1 ]; then
    trap 'echo "Kept the builds in $work"' EXIT
else
    trap 'rm -rf "$work"' EXIT
fi
trap 'exit 130' INT TERM

# The checkout's files as they are now (tracked ones, with their changes, and new ones), in a new
# folder, with the time of the copy as their time, as a fresh clone has.
copy_checkout() {
    mkdir -p "$1"
    git -C "$here" ls-files -z --cached --others --exclude-standard | (cd "$here" && tar --null -T - --ignore-failed-read -cf - 2>/dev/null) |
        tar -xmf - -C "$1"
}

# Builds the given kind in the given folder; its outputs land in <folder>/out.
build_kind() {
    kind=$1 tree=$2
    log="$tree.$kind.log"
    mkdir -p "$tree/out"
    case $kind in
    deb)
        (cmake -S "$tree" -B "$tree/build" -DCMAKE_BUILD_TYPE=Release -DCADDELOW_BUILD_TESTS=OFF \
            -DCADDELOW_SOURCE_DATE_EPOCH="$epoch" &&
            cmake --build "$tree/build" -j"$jobs" &&
            cd "$tree/build" && cpack -G DEB -B "$tree/packages") >"$log" 2>&1 ||
            { tail -n 30 "$log"; echo "FAIL: the $kind build in $tree failed" >&2; exit 1; }
        cp "$tree"/packages/caddelow-notifier_*.deb "$tree/out/"
        ;;
    windows)
        ("$tree/scripts/build-windows.sh" "$tree/build-windows" -DCADDELOW_BUILD_TESTS=OFF \
            -DCADDELOW_SOURCE_DATE_EPOCH="$epoch" -DCADDELOW_SOURCE_COMMIT="$commit" &&
            cd "$tree/build-windows" && cpack -G "ZIP;NSIS;External" -B "$tree/packages") >"$log" 2>&1 ||
            { tail -n 30 "$log"; echo "FAIL: the $kind build in $tree failed" >&2; exit 1; }
        cp "$tree"/packages/CaddelowNotifier-*-win64.zip "$tree"/packages/CaddelowNotifier-*-win64.exe \
            "$tree"/packages/CaddelowNotifier-*-win64.msi \
            "$tree/build-windows/CaddelowNotifier.exe" \
            "$tree/build-windows/setup/CaddelowSetupHelper.exe" "$tree/out/"
        ;;
    esac
}

status=0
for kind in "$@"; do
    start=$(date +%s)
    first="$work/$kind/one/caddelow"
    second="$work/$kind/the-second-build/caddelow-notifier"
    copy_checkout "$first"
    build_kind "$kind" "$first"
    copy_checkout "$second"
    build_kind "$kind" "$second"
    differing=""
    for file in $(cd "$first/out" && ls); do
        [ -f "$second/out/$file" ] || { differing="$differing $file"; continue; }
        cmp -s "$first/out/$file" "$second/out/$file" || differing="$differing $file"
    done
    seconds=$(($(date +%s) - start))
    if [ -z "$differing" ]; then
        echo "PASS: two $kind builds give the same bytes ($(cd "$first/out" && ls | tr '\n' ' '); $seconds s)"
        if [ -n "${CADDELOW_REPRODUCIBLE_OUT:-}" ]; then
            mkdir -p "$CADDELOW_REPRODUCIBLE_OUT"
            cp "$first"/out/* "$CADDELOW_REPRODUCIBLE_OUT/"
        fi
        continue
    fi
    status=1
    echo "FAIL: two $kind builds differ:$differing"
    file=${differing# }
    file=${file%% *}
    if command -v diffoscope >/dev/null 2>&1; then
        diffoscope --no-progress --text - "$first/out/$file" "$second/out/$file" 2>&1 | head -n 80 || true
    else
        cmp "$first/out/$file" "$second/out/$file" || true
    fi
done
exit $status
