#!/usr/bin/env bash
# Runs COMMAND with a fresh Debian root at ROOT: TARBALL unpacked there,
# with /proc, a pseudo-terminal instance of its own (/dev/pts, /dev/ptmx)
# and this machine's resolver, all in a mount namespace of its own, so
# that nothing stays mounted whatever happens; ROOT is removed after.
# Needs root.
# Usage: fresh_root.sh TARBALL ROOT COMMAND...
set -euo pipefail

if [ "${1:-}" != --inside ]; then
    exec unshare --mount --propagation private bash "${BASH_SOURCE[0]}" --inside "$@"
fi
tarball=$2 root=$3
shift 3
rm -rf "$root"
mkdir -p "$root"
trap 'umount -R "$root/proc" "$root/dev/pts" 2>/dev/null || true; rm -rf "$root"' EXIT
tar -C "$root" -xf "$tarball"
mount -t proc proc "$root/proc"
mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$root/dev/pts"
ln -sf pts/ptmx "$root/dev/ptmx"
cp /etc/resolv.conf "$root/etc/resolv.conf"
"$@"
