#!/usr/bin/env bash
# Unpacks the libraries a cross build links (libpng, zlib, GoogleTest) from Debian's packages
# for the given architecture (s390x, arm64) into the folder given as $2. The packages are only
# unpacked, not installed: installing them beside the host's would need the same versions for
# every architecture, which Debian's mirrors do not always carry at the same moment.
set -euo pipefail
arch=$1
sysroot=$2
[ -f "$sysroot/.done" ] && exit 0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/debs"
source "$(dirname "$0")/private-apt.sh"
private_apt "$work/apt" "deb http://deb.debian.org/debian bookworm main" \
  -o APT::Architecture="$arch" -o APT::Architectures::="$arch"
(cd "$work/debs" && apt-get "${apt_private[@]}" download libpng-dev libpng16-16 zlib1g-dev zlib1g libgtest-dev >/dev/null)
mkdir -p "$sysroot"
for deb in "$work"/debs/*.deb; do
  dpkg-deb -x "$deb" "$sysroot"
done
# The development links are absolute in the packages; inside the sysroot they must stay there.
for link in "$sysroot"/usr/lib/*/*.so; do
  target=$(readlink "$link")
  case $target in /*) ln -sf "$sysroot$target" "$link" ;; esac
done
touch "$sysroot/.done"
