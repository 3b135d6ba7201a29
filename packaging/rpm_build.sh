#!/usr/bin/env bash
# rpmbuild -ba of the spec on the upstream tarball, on this Debian machine:
# Fedora's macros that Debian's rpm lacks come from rpm-on-debian.macros,
# the flags from dpkg-buildflags (hardening=+all) for the target. rpm's
# database here knows no installed package, so the BuildRequires are not
# checked (--nodeps): a Fedora build root checks them. Another
# architecture is cross-built with the project's toolchain file and
# without the tests; no debuginfo packages are split off (Debian's
# debugedit reads only this machine's architecture). The .src.rpm and the
# .rpm files land in OUT.
# Usage: rpm_build.sh SPEC TARBALL OUT DEBIAN_ARCH STATIC(yes|no) CHECK(yes|no)
set -euo pipefail

spec=$1 tarball=$2 out=$3 arch=$4 static=$5 check=$6
here=$(dirname "$(realpath "${BASH_SOURCE[0]}")")
project=$(dirname "$here")
: "${SOURCE_DATE_EPOCH:?rpm_build.sh needs SOURCE_DATE_EPOCH}"
top=$(realpath "$out")/rpmbuild
mkdir -p "$top/SOURCES"
install -m 0644 "$tarball" "$top/SOURCES/"

# Without dpkg's maps of the working directory: the project maps its own
# source and build trees.
flags() {
    DEB_BUILD_MAINT_OPTIONS="hardening=+all reproducible=-fixfilepath,-fixdebugpath" DEB_HOST_ARCH=$arch \
        dpkg-buildflags --get "$1"
}
# rpm keeps the spec as it ran, with its paths, in every package: the
# build sees its folder at one path, /mnt, in a mount namespace of its own.
topdir=/mnt
defines=(
    --define "_topdir $topdir"
    --define "sysquery_cflags $(flags CFLAGS)"
    --define "sysquery_cxxflags $(flags CXXFLAGS)"
    --define "sysquery_ldflags $(flags LDFLAGS)"
    --define "_smp_mflags -j${SYSQUERY_JOBS:-$(nproc)}"
    # The same bytes from every build: the changelog's time for every
    # time, and no build host.
    --define "_buildhost reproducible"
    --define "use_source_date_epoch_as_buildtime 1"
    --define "clamp_mtime_to_source_date_epoch 1"
    --define "_build_id_links none"
)
options=(--nodeps)
[ "$static" = yes ] && options+=(--with static)
native=$(dpkg --print-architecture)
if [ "$arch" != "$native" ]; then
    triplet=$(dpkg-architecture -a "$arch" -qDEB_HOST_GNU_TYPE 2>/dev/null)
    case $arch in
        arm64) target=aarch64-linux ;;
        armhf) target=armv7hl-linux ;;
        *) echo "rpm_build.sh: no RPM architecture known for $arch" >&2; exit 1 ;;
    esac
    defines+=(--define "sysquery_toolchain $project/cmake/toolchains/$triplet.cmake"
              --define "sysquery_triplet $triplet" --target "$target")
    check=no
fi
[ "$check" = yes ] || options+=(--without check)
log=$out/rpm-build.log
echo "rpmbuild -ba ${options[*]} (log: $log)"
# Read with rpm's own macro files, as these are read again for --target.
macro_path=$(rpm --showrc | sed -n 's/^Macro path: //p'):$here/rpm-on-debian.macros
if ! unshare --mount --map-root-user bash -c 'mount --bind "$1" "$2" && cd "$2" && shift 2 &&
        exec "$@"' rpm_build "$top" "$topdir" rpmbuild -ba --macros "$macro_path" "${defines[@]}" \
        "${options[@]}" "$spec" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "FAIL: rpmbuild for $arch" >&2
    exit 1
fi
mv "$top"/SRPMS/*.src.rpm "$top"/RPMS/*/*.rpm "$out/"
rm -rf "$top"
