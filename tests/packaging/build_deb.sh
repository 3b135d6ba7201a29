#!/usr/bin/env bash
# Builds the Debian package from the build tree into a fresh directory, as
# `cpack -G DEB` does for a release. A umask that would leave directories
# group-writable must not show in the package.
# Usage: build_deb.sh <build dir> <output dir>
set -u

command -v dpkg-shlibdeps >/dev/null \
    || { echo "FAIL: dpkg-shlibdeps (Debian package dpkg-dev) is needed"; exit 1; }
rm -rf "$2" && mkdir -p "$2" || exit 1
umask 0002
cpack -G DEB --config "$1/CPackConfig.cmake" -B "$2" >"$2/cpack.log" 2>&1 \
    || { cat "$2/cpack.log"; exit 1; }
ls "$2"/sysquery_*.deb
