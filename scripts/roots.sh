# Sourced by scripts/test-target and scripts/test-readme: the robot's
# targets and the cache of Debian root folders made for them.
#
# Roots live under ${ROBOT_ROOT_CACHE:-~/.cache/robot-roots}, one folder per
# kind, suite, architecture and package list (the KEY in its name follows
# them); a changed list makes a new folder, folders unused for two weeks are
# removed. Delete the cache folder to pick up newer packages.

# target_select NAME: sets TARGET_SUITE, TARGET_ARCH, TARGET_TRIPLE and
# TARGET_QEMU for deb12-armhf, deb13-armhf, deb13-arm64 or deb12-arm64.
target_select() {
    case "$1" in
    deb12-armhf | deb13-armhf | deb13-arm64 | deb12-arm64) ;;
    *)
        echo "unknown target '$1' (deb12-armhf, deb13-armhf, deb13-arm64 or deb12-arm64)" >&2
        exit 2
        ;;
    esac
    case "$1" in
    deb12-*) TARGET_SUITE=bookworm ;;
    deb13-*) TARGET_SUITE=trixie ;;
    esac
    case "$1" in
    *-armhf)
        TARGET_ARCH=armhf
        TARGET_TRIPLE=arm-linux-gnueabihf
        TARGET_QEMU=qemu-arm
        ;;
    *-arm64)
        TARGET_ARCH=arm64
        TARGET_TRIPLE=aarch64-linux-gnu
        TARGET_QEMU=qemu-aarch64
        ;;
    esac
}

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi

ROOT_CACHE="${ROBOT_ROOT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/robot-roots}"

# root_cached NAME KEYTEXT MAKER: sets ROOT to the cached root folder
# $ROOT_CACHE/NAME-KEY, KEY a hash of KEYTEXT; when it is missing, MAKER is
# called with the folder to fill (it is moved in place once MAKER is done,
# so an interrupted make leaves nothing half made). One maker of a root at
# a time: builds on one machine share the cache.
root_cached() {
    key=$(printf '%s\n' "$2" | sha256sum | cut -c1-12)
    ROOT="$ROOT_CACHE/$1-$key"
    mkdir -p "$ROOT_CACHE"
    exec 9>"$ROOT.lock"
    flock 9
    if [ ! -f "$ROOT/.complete" ]; then
        $SUDO rm -rf "$ROOT.tmp"
        start=$(date +%s)
        "$3" "$ROOT.tmp"
        touch "$ROOT.tmp/.complete"
        mv "$ROOT.tmp" "$ROOT"
        echo "root $ROOT made in $(($(date +%s) - start)) s, $(du -sh "$ROOT" | cut -f1)"
    fi
    # The mark's time tells when a root was last used.
    touch "$ROOT/.complete"
    find "$ROOT_CACHE" -mindepth 2 -maxdepth 2 -name .complete -mtime +14 | while read -r mark; do
        $SUDO rm -rf "$(dirname "$mark")" "$(dirname "$mark").lock"
    done
    flock -u 9
}

# binfmt_setup QEMU: the kernel runs the target's programs through qemu
# (qemu-arm, qemu-aarch64), with the F flag so that it works inside a root
# folder too: binfmt_misc is mounted and the handler registered and enabled
# where that is missing and allowed, or the script ends saying what it needs.
binfmt=/proc/sys/fs/binfmt_misc
binfmt_need() {
    echo "$(basename "$0"): $1" >&2
    echo "$(basename "$0"): it needs binfmt_misc with $2 registered with the F flag (as root:" \
        "mount -t binfmt_misc binfmt_misc $binfmt; update-binfmts --enable $2)" >&2
    exit 1
}
binfmt_setup() {
    q="$1"
    # Stages side by side may mount it at the same moment: one mount is
    # enough.
    if [ ! -e "$binfmt/register" ]; then
        $SUDO mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null ||
            [ -e "$binfmt/register" ] ||
            binfmt_need "cannot mount binfmt_misc" "$q"
    fi
    if [ ! -e "$binfmt/$q" ]; then
        $SUDO update-binfmts --import "$q" >/dev/null 2>&1 || true
        $SUDO update-binfmts --enable "$q" >/dev/null 2>&1 || true
    fi
    [ -e "$binfmt/$q" ] || binfmt_need "cannot register $q" "$q"
    if ! grep -qx enabled "$binfmt/$q"; then
        echo 1 | $SUDO tee "$binfmt/$q" >/dev/null 2>&1 ||
            binfmt_need "$q is registered but disabled" "$q"
    fi
}
