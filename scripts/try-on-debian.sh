#!/bin/sh
# Runs a command of the README in a fresh minbase root of a Debian release, as a new machine
# would: the root is made once with debootstrap into a cache folder, and each run starts from it
# untouched through an overlay that is thrown away afterwards. The run sees a clone of this
# checkout's current commit (uncommitted changes are not in it) in /work/caddelow, and this
# checkout's ../shared beside it, read-only, as /work/shared; /proc, /sys and /dev are mounted.
# As root, on Linux with overlayfs; needs debootstrap and git.
#
# Usage: scripts/try-on-debian.sh <12|13|bookworm|trixie> <command...>
#   e.g. scripts/try-on-debian.sh 13 scripts/run.sh
#        scripts/try-on-debian.sh 12 .ci/run   (the test command, with shared/'s Qt for Windows)
# Environment:
#   CADDELOW_TRY_CACHE      where the roots and the runs' overlays live
#                           (default: ~/.cache/caddelow/debian-roots)
#   CADDELOW_TRY_MIRROR     the Debian mirror (default: the one this machine's apt uses)
#   CADDELOW_TRY_QT_CACHE   opt-in, NOT a fresh machine: a folder kept across runs and mounted as
#                           the root's ~/.cache/caddelow, so that a Qt for Windows that
#                           scripts/build-windows-qt.sh built in one run is found by the next.
#                           The run says so in its first line.
#   CADDELOW_TRY_KEEP=1     keeps the run's overlay (its upper layer) for a look afterwards.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 2 ] || { sed -n '9,12p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
case $1 in
    12 | bookworm) codename=bookworm ;;
    13 | trixie) codename=trixie ;;
    *) echo "Unknown release $1: give 12, 13, bookworm or trixie" >&2; exit 2 ;;
esac
shift
[ "$(id -u)" -eq 0 ] || { echo "Run as root: debootstrap, mount and chroot need it" >&2; exit 1; }
for tool in debootstrap git chroot mount; do
    command -v "$tool" >/dev/null 2>&1 ||
        { echo "$tool is missing (apt-get install debootstrap git)" >&2; exit 1; }
done
cache=${CADDELOW_TRY_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/caddelow/debian-roots}
# The Debian mirror that this machine's apt takes for its own release, unless told otherwise.
here_release=$(. /etc/os-release && echo "$VERSION_CODENAME")
mirror=${CADDELOW_TRY_MIRROR:-$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 2>/dev/null |
    awk -v suite="$here_release" '$2 == suite { print $1; exit }')}
[ -n "$mirror" ] || { echo "apt knows no Debian mirror here: set CADDELOW_TRY_MIRROR" >&2; exit 1; }
case $cache in "$here"/*) echo "CADDELOW_TRY_CACHE must lie outside the checkout" >&2; exit 1 ;; esac
commit=$(git -C "$here" rev-parse HEAD)

# The root, made once. A failed debootstrap leaves only its temporary folder behind.
base="$cache/$codename-base"
if [ ! -d "$base" ]; then
    echo "Making a minbase root of Debian $codename in $base (once, a few minutes)"
    mkdir -p "$cache"
    rm -rf "$base.partial"
    debootstrap --variant=minbase "$codename" "$base.partial" "$mirror" >"$cache/$codename-debootstrap.log" 2>&1 ||
        { tail -n 20 "$cache/$codename-debootstrap.log" >&2; echo "debootstrap failed" >&2; exit 1; }
    mv "$base.partial" "$base"
fi

# This run's overlay: the root below, untouched; what the run writes lands in upper/.
mkdir -p "$cache/runs"
run=$(mktemp -d "$cache/runs/$codename.XXXXXX")
root="$run/root"
mkdir -p "$run/upper" "$run/work" "$root"
mounted=""
cleanup() {
    status=$?
    trap - EXIT INT TERM
    set +e
    # What the command left running inside the root (a wineserver, Xvfb, a bus) ends with it.
    for proc in /proc/[0-9]*; do
        [ "$(readlink "$proc/root" 2>/dev/null)" = "$root" ] && kill -9 "${proc#/proc/}" 2>/dev/null
    done
    sleep 0.5
    for m in $mounted; do umount -R -l "$m" 2>/dev/null || true; done
    umount -l "$root" 2>/dev/null || true
    if [ "${CADDELOW_TRY_KEEP:-}" = 1 ]; then
        echo "Kept the run's overlay: $run/upper"
    elif grep -q " $run/" /proc/mounts; then
        # Never remove through a mount that is still there (shared/, the kept cache).
        echo "Left $run: something is still mounted below it" >&2
    else
        rm -rf "$run"
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
mount -t overlay overlay -o "lowerdir=$base,upperdir=$run/upper,workdir=$run/work" "$root"
for fs in proc sys dev; do
    mkdir -p "$root/$fs"
done
mount -t proc proc "$root/proc" && mounted="$root/proc $mounted"
mount --rbind /sys "$root/sys" && mount --make-rslave "$root/sys" && mounted="$root/sys $mounted"
mount --rbind /dev "$root/dev" && mount --make-rslave "$root/dev" && mounted="$root/dev $mounted"
cp -L /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true

# The checkout as a clone of its current commit, with shared/ beside it.
mkdir -p "$root/work"
git clone -q --no-checkout "$here" "$root/work/caddelow"
git -C "$root/work/caddelow" checkout -q --detach "$commit"
if [ -d "$here/../shared" ]; then
    mkdir -p "$root/work/shared"
    mount --bind "$here/../shared" "$root/work/shared"
    mount -o remount,bind,ro "$root/work/shared"
    mounted="$root/work/shared $mounted"
fi
if [ -n "${CADDELOW_TRY_QT_CACHE:-}" ]; then
    echo "NOT a fresh machine: $CADDELOW_TRY_QT_CACHE is kept across runs as /root/.cache/caddelow" \
        "(CADDELOW_TRY_QT_CACHE), so a Qt for Windows built there before is used"
    mkdir -p "$CADDELOW_TRY_QT_CACHE" "$root/root/.cache/caddelow"
    mount --bind "$CADDELOW_TRY_QT_CACHE" "$root/root/.cache/caddelow"
    mounted="$root/root/.cache/caddelow $mounted"
fi

echo "Debian $codename ($(cat "$root/etc/debian_version")), fresh minbase root; commit $(git -C "$here" rev-parse --short HEAD) in /work/caddelow: $*"
start=$(date +%s)
set +e
chroot "$root" /usr/bin/env -i HOME=/root USER=root LOGNAME=root TERM="${TERM:-dumb}" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    /bin/sh -c 'cd /work/caddelow && exec "$@"' sh "$@" </dev/null &
# Waited for in the background, so that an interrupt ends the run (and what it left) at once.
wait $!
status=$?
set -e
seconds=$(($(date +%s) - start))
echo "Debian $codename: '$*' exited with $status after $((seconds / 60)) min $((seconds % 60)) s"
exit $status
