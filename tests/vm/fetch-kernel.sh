#!/usr/bin/env bash
# Fetches Debian's kernel image package (the one linux-image-amd64 depends
# on) and unpacks it into DIR/root, without installing anything on the host.
set -euo pipefail
dir=$1
mkdir -p "$dir"
cd "$dir"
if ls root/boot/vmlinuz-* >/dev/null 2>&1; then
  exit 0
fi
pkg=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-/{print $2; exit}')
if [ -z "$pkg" ]; then
  apt-get update -qq
  pkg=$(apt-cache depends linux-image-amd64 | awk '/Depends: linux-image-/{print $2; exit}')
fi
apt-get download -q "$pkg"
dpkg-deb -x "$pkg"_*.deb root
rm -f "$pkg"_*.deb
