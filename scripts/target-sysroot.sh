#!/usr/bin/env bash
# Fetches the router's libraries (32-bit little-endian MIPS, Debian 12 "mipsel") into a sysroot
# folder of a build: downloaded with apt-get download through a private apt configuration and
# unpacked with dpkg-deb -x. Nothing is installed on this machine and its dpkg architectures
# are left alone (Debian 12's security archive has no mipsel builds, so a multiarch install
# would pin the host's packages).
#
# Usage: scripts/target-sysroot.sh SYSROOT
#   SYSROOT        the folder to fill (e.g. build-mips/sysroot); its apt state goes beside it,
#                  in SYSROOT.apt
#   TARGET_MIRROR  (environment) the Debian archive to use; by default the one this machine's
#                  apt sources use for the release (e.g. bookworm)
set -euo pipefail

sysroot=${1:?usage: target-sysroot.sh SYSROOT}
mkdir -p "$sysroot"
sysroot=$(cd "$sysroot" && pwd)
[ "$sysroot" != / ] || { echo "target-sysroot: refusing to fill /" >&2; exit 1; }
arch=mipsel
# The libraries the programs and the tests link with, and the C/C++ runtime that qemu runs
# them with (the cross compiler brings its own copies for linking).
packages=(
    libc6 libgcc-s1 libstdc++6 libatomic1
    libjson-c5 libjson-c-dev
    libcjson1 libcjson-dev
    libssl3 libssl-dev
    libgtest-dev libgmock-dev
)

. /etc/os-release
release=${VERSION_CODENAME:?no VERSION_CODENAME in /etc/os-release}
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
stamp="$sysroot/.sysroot-complete"
want="$release $arch ${packages[*]}"

if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
    exit 0
fi

mirror=${TARGET_MIRROR:-}
if [ -z "$mirror" ]; then
    # The archive this machine's apt uses for the release itself (not -updates/-security).
    mirror=$(apt-get indextargets --no-release-info --format '$(REPO_URI) $(RELEASE)' \
        | awk -v r="$release" '$2 == r { print $1; exit }')
fi
if [ -z "$mirror" ]; then
    echo "target-sysroot: no apt source for '$release' on this machine; set TARGET_MIRROR" >&2
    exit 1
fi
[ -r "$keyring" ] || { echo "target-sysroot: $keyring missing (scripts/deps.sh target)" >&2; exit 1; }

aptdir="$sysroot.apt"
rm -rf "$sysroot" "$aptdir"
mkdir -p "$aptdir/etc/apt.conf.d" "$aptdir/etc/preferences.d" "$aptdir/etc/sources.list.d" \
    "$aptdir/lists/partial" "$aptdir/cache/archives/partial" "$aptdir/debs" "$sysroot"
: >"$aptdir/status"
cat >"$aptdir/etc/sources.list" <<EOF
deb [arch=$arch signed-by=$keyring] $mirror $release main
EOF

# Everything apt reads or writes lives under $aptdir, except its own default settings
# (e.g. a proxy) from /etc/apt/apt.conf.d.
apt_opts=(
    -o "APT::Architecture=$arch"
    -o "Dir::Etc::SourceList=$aptdir/etc/sources.list"
    -o "Dir::Etc::SourceParts=$aptdir/etc/sources.list.d"
    -o "Dir::Etc::Preferences=$aptdir/etc/preferences"
    -o "Dir::Etc::PreferencesParts=$aptdir/etc/preferences.d"
    -o "Dir::State=$aptdir"
    -o "Dir::State::Lists=$aptdir/lists"
    -o "Dir::State::status=$aptdir/status"
    -o "Dir::Cache=$aptdir/cache"
    -o "Dir::Cache::archives=$aptdir/cache/archives"
    -o "Dir::Cache::pkgcache="
    -o "Dir::Cache::srcpkgcache="
    -o "APT::Sandbox::User=root"
    -o "Acquire::Languages=none"
    -o "Acquire::IndexTargets::deb::Contents-deb::DefaultEnabled=false"
)

echo "target-sysroot: $release/$arch from $mirror: ${packages[*]}"
apt-get "${apt_opts[@]}" -qq update
(cd "$aptdir/debs" && apt-get "${apt_opts[@]}" -qq download "${packages[@]}")

for deb in "$aptdir"/debs/*.deb; do
    dpkg-deb -x "$deb" "$sysroot"
    dpkg-deb -W --showformat='${Package} ${Version}\n' "$deb" >>"$aptdir/versions"
done
# The programs ask for the loader as /lib/ld.so.1; qemu finds it under the sysroot.
[ -e "$sysroot/lib/ld.so.1" ] || { echo "target-sysroot: no /lib/ld.so.1 in $sysroot" >&2; exit 1; }

sort -o "$aptdir/versions" "$aptdir/versions"
echo "$want" >"$stamp"
echo "target-sysroot: $(wc -l <"$aptdir/versions") packages unpacked into $sysroot"
