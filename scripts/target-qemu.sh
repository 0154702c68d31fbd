#!/bin/sh
# Runs a program built for the router (32-bit little-endian MIPS) on the build machine with
# qemu-mipsel: the emulator of the cross build (CMAKE_CROSSCOMPILING_EMULATOR), so ctest and
# GoogleTest discovery run the tests through it.
#
# Usage: scripts/target-qemu.sh SYSROOT PROGRAM [ARGS...]
#   SYSROOT  the Debian mipsel sysroot of the build (scripts/target-sysroot.sh): qemu finds
#            the loader and the libraries there.
#   TARGET_QEMU_NO_BINFMT=1  (environment) use the wrappers below even where the kernel has a
#            private binfmt_misc (to test that way on a newer kernel).
#
# The program runs in a user and mount namespace of its own, always: there the router's real
# clock, reboot and driver files (a build for the router uses them) are refused by the kernel
# instead of reaching the build machine's. Tests start other programs of ours (ubusd, mgmtd,
# the ubus command line, flash) by their paths in the build, directly or through /bin/sh; for
# those to run through qemu too:
# - with Linux 6.7 or later, the namespace has a private binfmt_misc instance in which MIPS
#   programs are handed to qemu-mipsel;
# - on an older kernel, every program of the build is covered, inside the namespace only, by
#   a small wrapper script (bind-mounted over it) that starts qemu-mipsel on the real file,
#   seen through a second view of the build. qemu is started through a link named like the
#   program, so the process keeps the program's name (/proc/PID/status, killall, pgrep).
# Nothing changes outside the namespace.
set -eu

sysroot=${1:?usage: target-qemu.sh SYSROOT PROGRAM [ARGS...]}
shift
qemu=$(command -v qemu-mipsel) || { echo "target-qemu: qemu-mipsel missing (scripts/deps.sh target)" >&2; exit 127; }
export QEMU_LD_PREFIX="$sysroot"

if [ "${TARGET_QEMU_NS:-}" != 1 ]; then
    # Same process: unshare runs this script again inside the namespaces.
    TARGET_QEMU_NS=1 exec unshare --user --map-root-user --mount -- "$0" "$sysroot" "$@"
fi
unset TARGET_QEMU_NS

binfmt=/proc/sys/fs/binfmt_misc
# 32-bit little-endian MIPS executables and PIEs (ELF e_type 2 or 3, e_machine 8); the
# kernel reads the \x escapes itself.
magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x08\x00'
mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
if [ "${TARGET_QEMU_NO_BINFMT:-}" != 1 ] &&
    mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null; then
    # F: qemu is opened now, so the namespace's programs find it whatever they mount.
    if printf ':qemu-mipsel:M::%s:%s:%s:F' "$magic" "$mask" "$qemu" >"$binfmt/register"; then
        exec "$qemu" "$@"
    fi
    echo "target-qemu: cannot register qemu-mipsel with binfmt_misc: wrappers instead" >&2
fi

# ---- wrappers (no private binfmt_misc)
prog=${1:?usage: target-qemu.sh SYSROOT PROGRAM [ARGS...]}
shift

# One word for /bin/sh.
quote() { printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")"; }

# The build the program belongs to: the nearest folder above it with a CMakeCache.txt.
build=$(dirname "$(readlink -f "$prog")")
while [ "$build" != / ] && [ ! -e "$build/CMakeCache.txt" ]; do
    build=$(dirname "$build")
done
if [ "$build" = / ]; then
    echo "target-qemu: $prog is in no build; the MIPS programs it starts cannot run" >&2
    exec "$qemu" "$@"
fi

# In the namespace only: a tmpfs in the build holding the wrappers, the links to qemu and the
# second view of the build (a bind mount of it, which the wrappers do not cover).
w=$build/.target-qemu
mkdir -p "$w"
mount -t tmpfs -o mode=0755 target-qemu "$w"
mkdir "$w/real" "$w/bin" "$w/name"
mount --bind "$build" "$w/real"

n=0
find "$build" \( -name CMakeFiles -o -name 'sysroot*' -o -name .target-qemu \) -prune \
    -o -type f -perm -u+x ! -name '*.so' -print >"$w/programs"
while IFS= read -r f; do
    # A 32-bit little-endian ELF for MIPS (e_machine 8, at byte 18).
    case $(head -c 20 "$f" | od -An -tx1 | tr -d ' \n') in
    7f454c460101????????????????????????0800) ;;
    *) continue ;;
    esac
    n=$((n + 1))
    name=$(basename "$f")
    [ -e "$w/name/$name" ] || ln -s "$qemu" "$w/name/$name"
    # -L: children started with an environment of their own still find the loader.
    printf '#!/bin/sh\nexec %s -L %s -0 "$0" %s "$@"\n' "$(quote "$w/name/$name")" \
        "$(quote "$sysroot")" "$(quote "$w/real/${f#"$build"/}")" >"$w/bin/$n"
    chmod 755 "$w/bin/$n"
    mount --bind "$w/bin/$n" "$f"
done <"$w/programs"

# The program itself, from the second view; its argv[0] stays the path it was given.
real=$(readlink -f "$prog")
real=$w/real/${real#"$build"/}
name=$(basename "$prog")
[ -e "$w/name/$name" ] || ln -s "$qemu" "$w/name/$name"
exec "$w/name/$name" -0 "$prog" "$real" "$@"
