#!/usr/bin/env bash
# Usage: scripts/package.sh [--static] [--clean-root] [ARCH]...   (or --help, -h: this text)
#
# Builds the packages of sysquery for each Debian architecture named
# (default: this machine's own) into build-packages/ARCH/ under
# SYSQUERY_BUILD_ROOT: the upstream tarball, the Debian source package
# and its binaries (dpkg-buildpackage on debian/), and the RPM ones
# (rpmbuild -ba on packaging/sysquery.spec); packaging/build.sh says
# what each folder holds. The other architectures are cross-built (the
# cross and nocheck profiles); this machine's own build runs the tests in
# dh_auto_test and in the spec's %check. What a build needs is installed
# first where it is missing, the cross compiler and the target's
# libraries among it. --static adds the statically linked tool's package,
# in build-packages/ARCH-static/. --clean-root builds this machine's
# architecture in a fresh Debian root instead (packaging/clean_root.sh),
# where a Build-Depends that debian/control lacks fails the build, into
# build-packages/ARCH-clean-root/.
#   scripts/package.sh                   this machine's architecture
#   scripts/package.sh amd64 arm64 armhf
#   scripts/package.sh arm64 --static
#   scripts/package.sh --clean-root
# SYSQUERY_MAINTAINER ("Name <address>") names another maintainer in the
# packages.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
answer_help "$@"
need_build_root

static=() with_static=no suffix='' clean_root=no archs=()
for argument in "$@"; do
    case $argument in
        --static) static=(--static) with_static=yes suffix=-static ;;
        --clean-root) clean_root=yes ;;
        -*) echo "package.sh: unknown option $argument" >&2; exit 2 ;;
        *) archs+=("$argument") ;;
    esac
done
native=$(dpkg --print-architecture 2>/dev/null || echo amd64)
[ ${#archs[@]} -gt 0 ] || archs=("$native")

if [ $clean_root = yes ]; then
    for arch in "${archs[@]}"; do
        [ "$arch" = "$native" ] || { echo "package.sh: --clean-root builds $native only" >&2; exit 2; }
    done
    ensure "${clean_root_needs[@]}"
    out=$build_root/build-packages/$native$suffix-clean-root
    echo "packages for $native, in a fresh Debian root, in $out:"
    bash "$project_root/packaging/clean_root.sh" "$project_root" "$out" \
        "$build_root/build-packages/root-cache" "${static[@]}"
    exit
fi

# shellcheck source=packaging/profiles.sh
. "$project_root/packaging/profiles.sh"
check=yes
[[ " ${DEB_BUILD_OPTIONS:-} " == *" nocheck "* ]] && check=no
ensure "${package_needs[@]}"
for arch in "${archs[@]}"; do
    [ "$arch" = "$native" ] || ensure_cross "$arch"
    ensure_build_depends "$arch" "$(debian_profiles "$with_static" "$check" "$arch")"
    out=$build_root/build-packages/$arch$suffix
    echo "packages for $arch in $out:"
    bash "$project_root/packaging/build.sh" "$project_root" "$out" "$arch" "${static[@]}"
done
