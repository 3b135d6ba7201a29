#!/usr/bin/env bash
# A package build as a packager runs it: a fresh build tree of the given
# checkout, built with the release settings and packed with
# `--target package`, under a umask that would leave directories
# group-writable (which must not show). It uses the system's default
# compiler, as a distribution does, whatever compiler the calling build
# uses (clang, for one, fortifies no printf). The .deb and .rpm files land
# in the output directory.
# CPack finds the executables whose Depends dpkg-shlibdeps computes with
# file: without it every Depends would be dropped without a word.
# Usage: build_packages.sh <checkout> <output dir> <maintainer> [cmake arguments...]
# (an empty maintainer leaves the project's default)
set -euo pipefail

for command in file dpkg-shlibdeps rpmbuild; do
    command -v "$command" >/dev/null \
        || { echo "FAIL: $command is needed to build the packages"; exit 1; }
done
source=$1 out=$2 maintainer=$3
shift 3
rm -rf "$out"
mkdir -p "$out"
umask 0002
unset CC CXX
if ! { cmake -S "$source" -B "$out/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
           -DBUILD_TESTING=OFF ${maintainer:+"-DSYSQUERY_MAINTAINER=$maintainer"} "$@" &&
       cmake --build "$out/build" --parallel "${SYSQUERY_JOBS:-$(nproc)}" --target package; } >"$out/build.log" 2>&1; then
    cat "$out/build.log"
    exit 1
fi
mv "$out"/build/*.deb "$out"/build/*.rpm "$out"
ls "$out"/*.deb "$out"/*.rpm
