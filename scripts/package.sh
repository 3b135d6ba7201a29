#!/usr/bin/env bash
# Builds the .deb and .rpm packages of sysquery and sysquery-emulator for
# each Debian architecture named (default: this machine's own) into
# build-packages/ARCH/ under SYSQUERY_BUILD_ROOT. The other architectures
# are cross-built (cmake/toolchains/); what a build needs is installed
# first where it is missing, the cross compiler and the target's libraries
# among it. --static links the tool statically, in build-packages/ARCH-static/.
#   scripts/package.sh                   this machine's architecture
#   scripts/package.sh amd64 arm64 armhf
#   scripts/package.sh --static arm64
# SYSQUERY_MAINTAINER names the maintainer in the packages.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
need_build_root

static=()
suffix=
if [ "${1:-}" = --static ]; then
    static=(-DSYSQUERY_STATIC=ON)
    suffix=-static
    shift
fi
native=$(dpkg --print-architecture 2>/dev/null || echo amd64)
[ $# -gt 0 ] || set -- "$native"

ensure "${package_needs[@]}"
# A cross compiler's static C library comes with it.
[ ${#static[@]} -eq 0 ] || ensure static-libc
for arch in "$@"; do
    toolchain=()
    if [ "$arch" != "$native" ]; then
        ensure_cross "$arch"
        toolchain=(-DCMAKE_TOOLCHAIN_FILE="$project_root/cmake/toolchains/$(cross_triplet "$arch").cmake")
    fi
    out=$build_root/build-packages/$arch$suffix
    echo "packages for $arch in $out:"
    bash "$project_root/tests/packaging/build_packages.sh" "$project_root" "$out" \
        "${SYSQUERY_MAINTAINER:-}" "${toolchain[@]}" "${static[@]}"
done
