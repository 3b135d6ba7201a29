#!/usr/bin/env bash
# Builds the Debian packages of a checkout in a fresh Debian root, as a
# distribution's builder does, so that a Build-Depends that debian/control
# lacks fails here: the root has build-essential and what apt-get
# build-dep installs for the source package, nothing else, and the build
# runs as a user without root's rights (Rules-Requires-Root: no), with the
# tests (dh_auto_test). Then autopkgtest runs debian/tests against the
# packages built, in another fresh copy of the root (its chroot runner),
# which leaves this machine as it was (packaging/fresh_root.sh).
# The root is this machine's Debian release and architecture, made once
# by debootstrap from the Debian sources that apt has configured here, and
# kept in CACHE as a tarball; each build unpacks it anew, and apt-get
# brings it up to date first. Needs root (debootstrap, chroot, mounts).
# OUT gets the upstream tarball, the source package, the .deb files, the
# .changes and the build's log, and autopkgtest's log and summary.
# Usage: clean_root.sh CHECKOUT OUT CACHE [--static]
set -euo pipefail

source=$(realpath "$1") out=$(realpath -m "$2") cache=$(realpath -m "$3")
static=no
[ "${4:-}" = --static ] && static=yes
[ "$(id -u)" -eq 0 ] || { echo "clean_root.sh: a fresh root takes root's rights" >&2; exit 1; }
here=$(dirname "$(realpath "${BASH_SOURCE[0]}")")
jobs=${SYSQUERY_JOBS:-$(nproc)}
arch=$(dpkg --print-architecture)
. /etc/os-release
release=$VERSION_CODENAME
tarball=$cache/$release-$arch.tar

# The Debian sources configured here for this release, its updates and
# its security updates, as "URI SUITE COMPONENT".
debian_sources() {
    apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' \
        'Identifier: Packages' | awk -v r="$release" '$2 == r || $2 == r "-updates" ||
        $2 == r "-security"' | sort -u
}

make_root() {
    local mirror root=$cache/root.new
    mirror=$(debian_sources | awk -v r="$release" '$2 == r { print $1; exit }')
    [ -n "$mirror" ] || { echo "clean_root.sh: apt has no source for $release here" >&2; exit 1; }
    rm -rf "$root"
    mkdir -p "$cache"
    echo "making a $release root for $arch from $mirror (kept in $tarball)"
    debootstrap --variant=buildd --arch="$arch" "$release" "$root" "$mirror" \
        >"$cache/debootstrap.log" 2>&1 || { tail -n 30 "$cache/debootstrap.log"; exit 1; }
    debian_sources | awk '{ print "deb", $1, $2, $3 }' >"$root/etc/apt/sources.list"
    chroot "$root" useradd --create-home --user-group builder
    tar -C "$root" --numeric-owner -cf "$tarball.new" .
    mv "$tarball.new" "$tarball"
    rm -rf "$root"
}
[ -f "$tarball" ] || make_root

rm -rf "$out"
mkdir -p "$out"
version=$(dpkg-parsechangelog -l "$source/debian/changelog" -SVersion)
upstream=${version%-*}
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$source/debian/changelog" -STimestamp)
export SOURCE_DATE_EPOCH
# The source package, made here: the root gets only it.
bash "$here/source_tarball.sh" "$source" "$upstream" "$out/sysquery-$upstream.tar.gz"
cp "$out/sysquery-$upstream.tar.gz" "$out/sysquery_$upstream.orig.tar.gz"
mkdir "$out/source"
cp "$out/sysquery_$upstream.orig.tar.gz" "$out/source/"
tar -C "$out/source" -xzf "$out/sysquery-$upstream.tar.gz"
cp -a "$source/debian" "$out/source/sysquery-$upstream/"
(cd "$out/source" && dpkg-source -b "sysquery-$upstream" >/dev/null && mv ./*.dsc ./*.debian.tar.xz "$out/")
rm -rf "$out/source"

profiles=
[ $static = yes ] || profiles=-Ppkg.sysquery.nostatic
log=$out/clean-root-build.log
echo "building in a fresh $release root (log: $log)"
root=$out/root
mkdir "$out/build"
cp "$out"/*.dsc "$out"/*.orig.tar.gz "$out"/*.debian.tar.xz "$out/build/"
build_in_root() {
    set -euo pipefail
    cp -a "$out/build" "$root/build"
    # With an environment of its own, as a builder's: nothing of this one.
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 chroot "$root" sh -ec "
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -q
        apt-get -q -y dist-upgrade
        apt-get -q -y --no-install-recommends build-dep $profiles /build/*.dsc
        chown -R builder:builder /build
        cd /build
        su builder -c 'dpkg-source -x *.dsc tree && cd tree &&
            DEB_BUILD_OPTIONS=parallel=$jobs dpkg-buildpackage -us -uc $profiles'
    "
    mv "$root"/build/*.deb "$root"/build/*.changes "$root"/build/*.buildinfo "$out/"
}
export -f build_in_root
export out root profiles jobs
if ! bash "$here/fresh_root.sh" "$tarball" "$root" bash -c build_in_root >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "FAIL: the build in a fresh $release root" >&2
    exit 1
fi
rm -rf "$out/build"
ls "$out"/*.deb

# autopkgtest, against the packages built, in a fresh copy of the root.
echo "autopkgtest in a fresh $release root (log: $out/autopkgtest.log)"
debs=()
for deb in "$out"/*.deb; do
    [[ $deb == *-dbgsym_* ]] || debs+=("$deb")
done
status=0
bash "$here/fresh_root.sh" "$tarball" "$out/test-root" \
    autopkgtest --summary-file="$out/autopkgtest.summary" "$out"/*.dsc "${debs[@]}" \
    -- chroot "$out/test-root" >"$out/autopkgtest.log" 2>&1 || status=$?
cat "$out/autopkgtest.summary" 2>/dev/null || true
if [ "$status" -ne 0 ]; then
    tail -n 40 "$out/autopkgtest.log"
    echo "FAIL: autopkgtest (status $status)" >&2
    exit 1
fi
