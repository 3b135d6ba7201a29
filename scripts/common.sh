# shellcheck shell=bash disable=SC2034
# Sourced by every script of the project: where the builds go, and making
# sure that what a step needs is there before the step runs.
#
# SYSQUERY_BUILD_ROOT is the one place where every script puts its build
# directories (build/, build-memcheck/, build-fuzz/, build-bench/, ...).
# It defaults to the checkout itself; point it elsewhere to run the
# scripts from a read-only checkout.

project_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_root=${SYSQUERY_BUILD_ROOT:-$project_root}
jobs=$(nproc)

# What a step can need. Each need is decided by what is present (a
# command, a file, a program that compiles), never by package names;
# the Debian packages are only what apt installs where a need is missing.
# need_probe NEED: succeeds when NEED is met on this machine.
need_probe() {
    local cxx=${CXX:-c++}
    case $1 in
        cmake|make|strace|valgrind|jq|python3|hyperfine|lintian|mandoc|groff|dpkg-shlibdeps|readelf|clang++|rpmbuild|hardening-check|objdump|qemu-system-x86_64|qemu-system-aarch64|qemu-system-arm|ansible-playbook|file|aarch64-linux-gnu-g++|arm-linux-gnueabihf-g++)
            command -v "$1" >/dev/null ;;
        c++)
            printf '#include <cstdio>\nint main() { return std::puts("") < 0; }\n' |
                "$cxx" -x c++ - -o /dev/null >/dev/null 2>&1 ;;
        googletest)
            printf '#include <gtest/gtest.h>\n#include <gmock/gmock.h>\nint main() {}\n' |
                "$cxx" -x c++ - -o /dev/null -lgmock -lgtest -pthread >/dev/null 2>&1 ;;
        static-libc)
            # The compiler names an absolute path only when it has the file.
            [[ $("$cxx" -print-file-name=libc.a 2>/dev/null) == /* ]] ;;
        libfuzzer)
            printf 'extern "C" int LLVMFuzzerTestOneInput(const char *, unsigned long) { return 0; }\n' |
                clang++ -fsanitize=fuzzer -x c++ - -o /dev/null >/dev/null 2>&1 ;;
        parallel)
            # Another tool of that name takes other options.
            parallel --version 2>/dev/null | grep -q '^GNU parallel' ;;
        pyserial)
            /usr/bin/python3 -c 'import serial' >/dev/null 2>&1 ;;
        matplotlib)
            /usr/bin/python3 -c 'import matplotlib' >/dev/null 2>&1 ;;
        static-busybox)
            # The guest of the driver test has no libc but what is linked in.
            [ -x /bin/busybox ] && ! LC_ALL=C ldd /bin/busybox >/dev/null 2>&1 ;;
        *)
            echo "common.sh: no probe for '$1'" >&2
            return 2 ;;
    esac
}

# need_debian_packages NEED: what installs NEED on Debian.
need_debian_packages() {
    case $1 in
        c++) echo g++ libc6-dev ;;
        googletest) echo libgtest-dev libgmock-dev ;;
        static-libc) echo libc6-dev ;;
        libfuzzer) echo libclang-rt-14-dev ;;
        pyserial) echo python3-serial ;;
        matplotlib) echo python3-matplotlib ;;
        groff) echo groff-base ;;
        ansible-playbook) echo ansible-core ;;
        dpkg-shlibdeps) echo dpkg-dev ;;
        readelf|objdump) echo binutils ;;
        rpmbuild) echo rpm ;;
        hardening-check) echo devscripts ;;
        clang++) echo clang ;;
        qemu-system-x86_64) echo qemu-system-x86 ;;
        qemu-system-aarch64|qemu-system-arm) echo qemu-system-arm ;;
        aarch64-linux-gnu-g++) echo g++-aarch64-linux-gnu ;;
        arm-linux-gnueabihf-g++) echo g++-arm-linux-gnueabihf ;;
        static-busybox) echo busybox-static ;;
        *) echo "$1" ;;
    esac
}

# What the steps need, in the order a fresh machine gets them.
build_needs=(cmake make c++)
# The driver test boots Debian's kernel under QEMU with a static busybox
# and a static sysquery; it fetches the kernel package itself.
drivers_needs=(qemu-system-x86_64 static-busybox static-libc)
# The ARM driver tests boot Debian's ARM kernels under QEMU, with the tool
# cross-built; the ARM packages are cross-built too (ensure_cross).
cross_archs=(arm64 armhf)
arm_drivers_needs=(qemu-system-aarch64 qemu-system-arm aarch64-linux-gnu-g++
                   arm-linux-gnueabihf-g++)
# The tests inject faults with strace; the packaging tests build and lint
# the Debian and RPM packages, check the executables' hardening, and lint
# the manual pages; the examples' test runs the playbook on ansible and
# reads its records with jq.
test_needs=("${build_needs[@]}" googletest strace file dpkg-shlibdeps lintian rpmbuild
            hardening-check objdump mandoc groff jq ansible-playbook
            "${drivers_needs[@]}" "${arm_drivers_needs[@]}")
# Installed without the packages they recommend: QEMU's would bring a
# desktop's worth of graphics libraries for a machine with no display.
lean_needs=(qemu-system-x86_64 qemu-system-aarch64 qemu-system-arm)
# The packages: CPack finds the executables with file and their Depends
# with dpkg-shlibdeps; rpmbuild makes the .rpm ones.
package_needs=("${build_needs[@]}" file dpkg-shlibdeps rpmbuild)
# The clang build, whose fuzz target replays its corpus with libFuzzer.
clang_needs=(clang++ libfuzzer)
# The whole suite under valgrind; jq reads CTest's list of tests.
memcheck_needs=("${test_needs[@]}" valgrind jq)
# The benchmark's static runner, hyperfine for the silent device, its
# system-call counts and its picture.
bench_needs=("${build_needs[@]}" static-libc hyperfine strace python3 matplotlib)

# ensure NEED...: returns when every need is met. What is missing is
# installed with apt-get where apt-get exists and this is root, and is
# named otherwise, with what would install it; then the script stops.
ensure() {
    local need missing=() packages=() lean_packages=()
    for need in "$@"; do
        need_probe "$need" && continue
        missing+=("$need")
        # Word splitting is wanted: one need can take several packages.
        # shellcheck disable=SC2207
        if [[ " ${lean_needs[*]} " == *" $need "* ]]; then
            lean_packages+=($(need_debian_packages "$need"))
        else
            packages+=($(need_debian_packages "$need"))
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    if ! command -v apt-get >/dev/null; then
        echo "missing: ${missing[*]}" >&2
        echo "install them with your system's package manager, then run this again" >&2
        exit 1
    fi
    if [ "$(id -u)" -ne 0 ]; then
        echo "missing: ${missing[*]}" >&2
        echo "install them with: sudo apt-get install ${packages[*]} ${lean_packages[*]}" >&2
        exit 1
    fi
    echo "installing ${packages[*]} ${lean_packages[*]} (for ${missing[*]})" >&2
    apt-get update -qq >&2
    if [ ${#packages[@]} -gt 0 ]; then
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${packages[@]}" >&2
    fi
    if [ ${#lean_packages[@]} -gt 0 ]; then
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
            "${lean_packages[@]}" >&2
    fi

    for need in "${missing[@]}"; do
        if ! need_probe "$need"; then
            echo "still missing after the install: $need" >&2
            exit 1
        fi
    done
}

# build_and_test DIR [cmake arguments...]: configures DIR with the tests
# on, builds everything and runs every test.
build_and_test() {
    local dir=$1
    shift
    ensure "${test_needs[@]}"
    local arch
    for arch in "${cross_archs[@]}"; do
        ensure_cross "$arch"
    done
    cmake -S "$project_root" -B "$dir" -DBUILD_TESTING=ON \
        -DSYSQUERY_DRIVERS_CACHE="$build_root/drivers-vm" "$@"
    cmake --build "$dir" -j "$jobs"
    ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

# Debian's architectures that the project cross-builds for, and each one's
# GNU triplet: its compiler's prefix and its toolchain file's name.
cross_triplet() {
    case $1 in
        arm64) echo aarch64-linux-gnu ;;
        armhf) echo arm-linux-gnueabihf ;;
        *) return 1 ;;
    esac
}

# ensure_cross ARCH: the cross compiler for Debian architecture ARCH, and
# the target's C library, C++ runtime and libgcc as multiarch packages,
# which dpkg-shlibdeps reads the target's Depends from. Multiarch keeps one
# version of libc6 for every architecture: the target's is installed at
# the host's version where the archive still has it, and otherwise both
# go to the newest, which is said first.
ensure_cross() {
    local arch=$1 triplet
    triplet=$(cross_triplet "$arch") || { echo "no cross build for $arch" >&2; exit 1; }
    ensure "$triplet-g++"
    local runtime=(libc6 libstdc++6 libgcc-s1) package missing=()
    for package in "${runtime[@]}"; do
        [ "$(dpkg-query -W -f='${Status}' "$package:$arch" 2>/dev/null)" = \
            "install ok installed" ] || missing+=("$package:$arch")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null; then
        echo "missing: ${missing[*]} (the target's libraries, for its Depends)" >&2
        echo "install them with: sudo dpkg --add-architecture $arch &&" \
            "sudo apt-get update && sudo apt-get install ${missing[*]}" >&2
        exit 1
    fi
    echo "installing ${missing[*]} (the target's libraries, for its Depends)" >&2
    dpkg --add-architecture "$arch"
    apt-get update -qq >&2
    local host_libc install=()
    host_libc=$(dpkg-query -W -f='${Version}' libc6)
    for package in "${missing[@]}"; do
        if [ "$package" = "libc6:$arch" ]; then
            if apt-cache madison "libc6:$arch" | grep -qF "| $host_libc |"; then
                package=libc6:$arch=$host_libc
            else
                echo "the archive has no libc6:$arch $host_libc: upgrading the host's" \
                    "libc6 too, as both must have one version" >&2
                install+=(libc6)
            fi
        fi
        install+=("$package")
    done
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${install[@]}" >&2
}
