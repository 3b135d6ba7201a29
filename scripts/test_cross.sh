#!/usr/bin/env bash
# Usage: scripts/test_cross.sh [arm64|armhf]   (or --help, -h: this text)
#
# The unit suite cross-built for an ARM architecture and run under
# qemu-user, in build-cross-ARCH/ (under SYSQUERY_BUILD_ROOT):
#
#   scripts/test_cross.sh [arm64|armhf]      (default: arm64)
#
# The tests start the tool and the emulator by their paths, so the kernel
# must hand the target's executables to qemu itself (binfmt_misc). As
# root the script sets that up where it is missing; where the kernel
# cannot (binfmt_misc absent, or not ours to change), it says so and
# exits 77, skipped, as the driver tests do without their machines. The
# package checks, the inventory's fleet tests and the sixty-four devices
# at once are left out: the first test the packages, which
# scripts/package.sh builds for each target; the others load the machine
# rather than the code, and under emulation on two cores the devices the
# test plays fall silent past the tool's one second of patience.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
answer_help "$@"
need_build_root

arch=${1:-arm64}
triplet=$(cross_triplet "$arch") || { echo "no cross build for $arch" >&2; exit 1; }
case $arch in
arm64) qemu_arch=aarch64 ;;
armhf) qemu_arch=arm ;;
esac
build=$build_root/build-cross-$arch

ensure "${build_needs[@]}" "qemu-$qemu_arch-static" update-binfmts strace
ensure_cross "$arch" libgtest-dev libgmock-dev

# binfmt_ready: a static program of the target's, run by its path, runs.
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
printf 'int main(void) { return 7; }\n' > "$probe/probe.c"
"$triplet-gcc" -static "$probe/probe.c" -o "$probe/probe"
binfmt_ready() {
    local status=0
    "$probe/probe" 2>/dev/null || status=$?
    [ "$status" -eq 7 ]
}
if ! binfmt_ready && [ "$(id -u)" -eq 0 ]; then
    [ -e /proc/sys/fs/binfmt_misc/register ] ||
        mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc 2>/dev/null || true
    update-binfmts --enable "qemu-$qemu_arch" >/dev/null 2>&1 || true
fi
if ! binfmt_ready; then
    echo "test_cross.sh: this kernel does not hand $arch programs to qemu-$qemu_arch-static" \
        "(binfmt_misc); the $arch suite is skipped" >&2
    exit 77
fi

# FindGTest looks in the target's sysroot only; the multiarch archives
# are the target's own.
cmake -S "$project_root" -B "$build" -DBUILD_TESTING=ON \
    -DCMAKE_TOOLCHAIN_FILE="$project_root/cmake/toolchains/$triplet.cmake" \
    -DGTEST_INCLUDE_DIR=/usr/include \
    -DGTEST_LIBRARY="/usr/lib/$triplet/libgtest.a" \
    -DGTEST_MAIN_LIBRARY="/usr/lib/$triplet/libgtest_main.a" >/dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs" \
    -LE '^packaging$' -E '^(InventoryFleet|ConcurrentRuns)\.'
