#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when they are missing.
# Usage: scripts/deps.sh [build|test|fuzz|run|target]...
set -euo pipefail

pkgs=(cmake make g++ pkg-config libjson-c-dev libcjson-dev libssl-dev libgtest-dev)
for what in "$@"; do
    case "$what" in
    build) ;;
    test) pkgs+=(googletest iproute2 util-linux psmisc procps) ;;
    fuzz) pkgs+=(clang libclang-rt-14-dev) ;;
    bench) ;;
    run) pkgs+=(iproute2 util-linux psmisc procps) ;;
    # Cross build for the router (32-bit little-endian MIPS) and its tests under qemu; the
    # target's own libraries are fetched by scripts/target-sysroot.sh, not installed.
    target) pkgs+=(g++-mipsel-linux-gnu qemu-user debian-archive-keyring util-linux) ;;
    esac
done

missing=()
for p in "${pkgs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "missing Debian packages: ${missing[*]}" >&2
    echo "run as root, or: sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
