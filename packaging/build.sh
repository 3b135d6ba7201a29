#!/usr/bin/env bash
# Builds every package of one checkout for one Debian architecture into one
# folder, as a distribution's builders would:
#   sysquery-VERSION.tar.gz   the upstream tarball, the tracked files of the
#                             checkout without debian/ (also Debian's
#                             sysquery_VERSION.orig.tar.gz, the same bytes)
#   *.dsc, *.debian.tar.xz    the Debian source package, with the
#   *.deb, *.changes          binaries that dpkg-buildpackage built from it
#   *.src.rpm, *.rpm          rpmbuild -ba of packaging/sysquery.spec on the
#                             tarball
# Another architecture is cross-built (the cross and nocheck profiles;
# the spec with rpmbuild --target). The tests run in dh_auto_test and in
# the spec's %check unless --nocheck (or DEB_BUILD_OPTIONS=nocheck).
# --static adds the statically linked tool's package (sysquery-static);
# without it the Debian build has the pkg.sysquery.nostatic profile, and
# the RPM build is without static.
# Every time in the packages is the Debian changelog's date
# (SOURCE_DATE_EPOCH), so that two builds give the same bytes.
# SYSQUERY_MAINTAINER ("Name <address>") names another maintainer.
# --debian-only builds no RPM packages.
# Usage: build.sh CHECKOUT OUT ARCH [--static] [--nocheck] [--debian-only]
set -euo pipefail

source=$(realpath "$1") out=$2 arch=$3
shift 3
static=no check=yes rpm=yes
for option in "$@"; do
    case $option in
        --static) static=yes ;;
        --nocheck) check=no ;;
        --debian-only) rpm=no ;;
        *) echo "build.sh: unknown option $option" >&2; exit 2 ;;
    esac
done
# DEB_BUILD_OPTIONS=nocheck leaves them out as --nocheck does.
[[ " ${DEB_BUILD_OPTIONS:-} " == *" nocheck "* ]] && check=no
here=$(dirname "$(realpath "${BASH_SOURCE[0]}")")
# shellcheck source=packaging/profiles.sh
. "$here/profiles.sh"
jobs=${SYSQUERY_JOBS:-$(nproc)}
native=$(dpkg --print-architecture)

changelog=$source/debian/changelog
version=$(dpkg-parsechangelog -l "$changelog" -SVersion)
upstream=${version%-*}
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$changelog" -STimestamp)
export SOURCE_DATE_EPOCH
cmake_version=$(sed -n 's/^project(sysquery VERSION \([0-9.]*\) .*/\1/p' "$source/CMakeLists.txt")
spec_version=$(sed -n 's/^Version: *//p' "$source/packaging/sysquery.spec")
if [ "$cmake_version" != "$upstream" ] || [ "$spec_version" != "$upstream" ]; then
    echo "debian/changelog is at $upstream, CMakeLists.txt at $cmake_version," \
        "packaging/sysquery.spec at $spec_version: a release sets all three" >&2
    exit 1
fi

if [ -n "${SYSQUERY_MAINTAINER:-}" ]; then
    if ! [[ $SYSQUERY_MAINTAINER =~ ^[^$'\n'\<\>]+\ \<[^$'\n'\<\>@]+@[^$'\n'\<\>]+\>$ ]]; then
        echo "SYSQUERY_MAINTAINER must read 'Name <address>', not '$SYSQUERY_MAINTAINER'" >&2
        exit 2
    fi
    # Escaped for sed's replacement: \, / and & stand for themselves.
    maintainer=$(printf '%s' "$SYSQUERY_MAINTAINER" | sed 's/[\\/&]/\\&/g')
fi

rm -rf "$out"
mkdir -p "$out/debian-build"
# Under a umask that would leave files group-writable, which must not show.
umask 0002
unset CC CXX CFLAGS CXXFLAGS LDFLAGS

tarball=$out/sysquery-$upstream.tar.gz
bash "$here/source_tarball.sh" "$source" "$upstream" "$tarball"

# --- Debian: the source package and its binaries, in a tree of its own.
tree=$out/debian-build/sysquery-$upstream
cp "$tarball" "$out/debian-build/sysquery_$upstream.orig.tar.gz"
tar -C "$out/debian-build" -xzf "$tarball"
cp -a "$source/debian" "$tree/"
if [ -n "${SYSQUERY_MAINTAINER:-}" ]; then
    sed -i "s/^Maintainer: .*/Maintainer: $maintainer/" "$tree/debian/control"
    sed -i "s/^ -- [^>]*>  / -- $maintainer  /" "$tree/debian/changelog"
fi
profile_list=$(debian_profiles "$static" "$check" "$arch")
options=("parallel=$jobs")
[[ ,$profile_list, == *,nocheck,* ]] && options+=(nocheck)
log=$out/debian-build.log
echo "dpkg-buildpackage -a $arch${profile_list:+ -P$profile_list} (log: $log)"
if ! (cd "$tree" && DEB_BUILD_OPTIONS="${options[*]}" \
        dpkg-buildpackage -us -uc -a "$arch" ${profile_list:+"-P$profile_list"}) \
        >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "FAIL: dpkg-buildpackage for $arch" >&2
    exit 1
fi
mv "$out"/debian-build/*.{dsc,debian.tar.xz,deb,changes,buildinfo,orig.tar.gz} "$out/"

# --- RPM: the spec on the same tarball.
if [ $rpm = yes ]; then
    bash "$here/rpm_build.sh" "$source/packaging/sysquery.spec" "$tarball" "$out" "$arch" \
        "$static" "$check"
fi
rm -rf "$out/debian-build"
for file in "$out"/*.{dsc,changes,deb,rpm}; do
    echo "${file##*/}"
done
