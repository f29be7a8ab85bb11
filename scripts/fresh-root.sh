# Sourced (by bash, as root) by the checks that run on brand-new Debian 12
# roots:
#   new_root DIR       unpacks a new root into DIR and mounts what programs need
#   in_root DIR CMD    runs CMD as root there, in a minimal environment
#   remove_roots       ends the processes running in them, unmounts and removes
#                      them; fails if a mount stays, leaving that root in place
# A root is unpacked from BASE_TAR (by default the one that
# ../shared/tools/fresh-check prepare makes) or made with debootstrap from MIRROR.
fresh_roots=()

new_root() {
    local root=$1 base_tar=${BASE_TAR:-/var/tmp/fresh-check/base.tar}
    mkdir -p "$root"
    fresh_roots+=("$root")
    if [ -f "$base_tar" ]; then
        tar --numeric-owner -C "$root" -xpf "$base_tar"
        echo "unpacked $base_tar"
    else
        debootstrap --variant=minbase bookworm "$root" "${MIRROR:-http://deb.debian.org/debian}" \
            >"$root.debootstrap.log"
        echo "debootstrap --variant=minbase bookworm"
    fi
    cp -L /etc/resolv.conf "$root/etc/resolv.conf"
    mount -t proc proc "$root/proc"
    mount -t sysfs sysfs "$root/sys"
    mount --bind /dev "$root/dev" && mount --make-private "$root/dev"
    mount --bind /dev/pts "$root/dev/pts" && mount --make-private "$root/dev/pts"
    mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm"
}

in_root() {
    local root=$1
    shift
    chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive "$@"
}

# The processes whose root is DIR: only those the check started there.
root_pids() {
    local p
    for p in /proc/[0-9]*; do
        [ "$(readlink "$p/root" 2>/dev/null)" = "$1" ] && echo "${p#/proc/}"
    done
    return 0
}

remove_roots() {
    local root pids m status=0
    for root in "${fresh_roots[@]}"; do
        pids=$(root_pids "$root")
        [ -z "$pids" ] || kill $pids 2>/dev/null || true
        sleep 0.5
        for m in dev/shm dev/pts dev sys proc; do
            if mountpoint -q "$root/$m"; then umount "$root/$m" || true; fi
        done
        if awk -v r="$root" 'index($2, r) == 1 { found = 1 } END { exit !found }' /proc/mounts; then
            echo "mounts remain under $root; left in place"
            status=1
        else
            rm -rf --one-file-system "$root"
        fi
    done
    fresh_roots=()
    return $status
}
