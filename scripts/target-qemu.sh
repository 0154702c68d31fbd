#!/bin/sh
# Runs a program built for the router (32-bit little-endian MIPS) on the build machine with
# qemu-mipsel: the emulator of the cross build (CMAKE_CROSSCOMPILING_EMULATOR), so ctest and
# GoogleTest discovery run the tests through it.
#
# Usage: scripts/target-qemu.sh SYSROOT PROGRAM [ARGS...]
#   SYSROOT  the Debian mipsel sysroot of the build (scripts/target-sysroot.sh): qemu finds
#            the loader and the libraries there.
#
# The program runs in a user and mount namespace of its own, always: there the router's real
# clock, reboot and driver files (a build for the router uses them) are refused by the kernel
# instead of reaching the build machine's. Tests start other programs of ours (ubusd, mgmtd,
# the ubus command line, flash), directly or through /bin/sh; for the kernel to run those
# through qemu too, the namespace has a private binfmt_misc instance (Linux 6.7 or later) in
# which MIPS programs are handed to qemu-mipsel. Nothing changes outside the namespace.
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
if mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null; then
    # F: qemu is opened now, so the namespace's programs find it whatever they mount.
    printf ':qemu-mipsel:M::%s:%s:%s:F' "$magic" "$mask" "$qemu" >"$binfmt/register" ||
        echo "target-qemu: cannot register qemu-mipsel with binfmt_misc" >&2
else
    echo "target-qemu: no private binfmt_misc (Linux 6.7+): MIPS programs cannot start others" >&2
fi
exec "$qemu" "$@"
