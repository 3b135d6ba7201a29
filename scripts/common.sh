# shellcheck shell=bash disable=SC2034
# Sourced by every script of the project: where the builds go, and making
# sure that what a step needs is there before the step runs.
#
# SYSQUERY_BUILD_ROOT is the one place where every script puts its build
# directories (build/, build-memcheck/, build-fuzz/, build-bench/, ...,
# and build-drivers-vm/, the driver tests' kernels). It defaults to the
# checkout itself; point it elsewhere to run the scripts from a read-only
# checkout.
#
# SYSQUERY_JOBS is how many compilers and tests a script runs at once, all
# of its parts together (default: the number of processors).

# answer_help ARGUMENT...: when one of the script's arguments is --help or
# -h, wherever it stands, prints the script's usage and exits 0, before
# anything is built or installed. The usage is the comment atop the
# script (after its first line, up to the first line that is no comment),
# so that the two cannot differ.
answer_help() {
    local argument
    for argument in "$@"; do
        [ "$argument" = -- ] && return 0
        if [ "$argument" = --help ] || [ "$argument" = -h ]; then
            awk 'NR == 1 { next } !/^#/ { exit } /^# shellcheck/ { next }
                 { sub(/^# ?/, ""); print }' "$0"
            exit 0
        fi
    done
}

project_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# Absolute and without symbolic links: the mutation check finds its
# programs by the paths the kernel gives for their executables.
build_root=$(realpath -m "${SYSQUERY_BUILD_ROOT:-$project_root}")
jobs=${SYSQUERY_JOBS:-$(nproc)}
if ! [[ $jobs =~ ^[1-9][0-9]*$ ]]; then
    echo "SYSQUERY_JOBS must be a number of jobs, 1 or more, not '$jobs'" >&2
    exit 1
fi
# The package builds that the tests start take their jobs from it too.
export SYSQUERY_JOBS=$jobs

# need_build_root: returns when this user can make the build directories;
# otherwise says how to put them elsewhere, and the script stops.
need_build_root() {
    mkdir -p "$build_root" 2>/dev/null && [ -w "$build_root" ] && return 0
    if [ -z "${SYSQUERY_BUILD_ROOT:-}" ]; then
        echo "the checkout $project_root is read-only for this user, and the builds" \
            "go into it unless SYSQUERY_BUILD_ROOT names another directory:" >&2
        echo "  SYSQUERY_BUILD_ROOT=/tmp/sysquery $0" >&2
    else
        echo "SYSQUERY_BUILD_ROOT=$SYSQUERY_BUILD_ROOT is not a directory this user" \
            "can write; name one that is" >&2
    fi
    exit 1
}

# What a step can need. Each need is decided by what is present (a
# command, a file, a program that compiles), never by package names;
# the Debian packages are only what apt installs where a need is missing.
# need_probe NEED: succeeds when NEED is met on this machine.
need_probe() {
    local cxx=${CXX:-c++}
    case $1 in
        cmake|make|man|strace|valgrind|jq|python3|hyperfine|lintian|mandoc|groff|dpkg-shlibdeps|readelf|clang++|rpmbuild|hardening-check|objdump|dpkg-buildpackage|dh|dh_bash-completion|eu-strip|rpmlint|debootstrap|autopkgtest|cpio|qemu-system-x86_64|qemu-system-aarch64|qemu-system-arm|ansible-playbook|file|aarch64-linux-gnu-g++|arm-linux-gnueabihf-g++|qemu-aarch64-static|qemu-arm-static|update-binfmts|systemd-analyze)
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
        man) echo man-db ;;
        ansible-playbook) echo ansible-core ;;
        dpkg-shlibdeps|dpkg-buildpackage) echo dpkg-dev ;;
        dh) echo debhelper ;;
        dh_bash-completion) echo bash-completion ;;
        eu-strip) echo elfutils ;;
        readelf|objdump) echo binutils ;;
        rpmbuild) echo rpm ;;
        hardening-check) echo devscripts ;;
        clang++) echo clang ;;
        qemu-system-x86_64) echo qemu-system-x86 ;;
        qemu-system-aarch64|qemu-system-arm) echo qemu-system-arm ;;
        aarch64-linux-gnu-g++) echo g++-aarch64-linux-gnu ;;
        arm-linux-gnueabihf-g++) echo g++-arm-linux-gnueabihf ;;
        static-busybox) echo busybox-static ;;
        qemu-aarch64-static|qemu-arm-static) echo qemu-user-static ;;
        update-binfmts) echo binfmt-support ;;
        systemd-analyze) echo systemd ;;
        *) echo "$1" ;;
    esac
}

# What the steps need, in the order a fresh machine gets them.
build_needs=(cmake make c++)
# The driver test boots Debian's kernel under QEMU with a static busybox
# and a static sysquery; it fetches the kernel package itself.
drivers_needs=(qemu-system-x86_64 static-busybox static-libc)
# The ARM packages are cross-built (ensure_cross).
cross_archs=(arm64 armhf)

# What the tests need. They build with GoogleTest; the groups of tests
# that need more each have a line: what the group is, what it needs, and
# which tests it is, as a CTest label (label:NAME), a regular expression
# of test names (name:REGEX), or "-" for tests that skip themselves
# without it. A user who cannot install runs the suite without the groups
# whose needs are missing (suite_without_installs).
test_core_needs=("${build_needs[@]}" googletest)
test_group_names=() test_group_needs=() test_group_tests=()
test_group() {
    test_group_names+=("$1") test_group_needs+=("$2") test_group_tests+=("$3")
}
# Faults are injected with strace.
test_group "the tests that inject faults" "strace" -
# The Debian and RPM packages are built and linted, and the executables'
# hardening checked (the .rpm ones unpacked with cpio); the manual pages
# are linted by both checkers.
test_group "the package builds and their checks" \
    "file dpkg-buildpackage dh dh_bash-completion lintian rpmbuild eu-strip rpmlint cpio hardening-check objdump" \
    label:packaging
test_group "the manual pages' checks" "man mandoc groff" \
    'name:^(packaging\.manual_pages_render_clean|usage\.manual_pages_.*)$'
# The station's unit is verified and rated by systemd-analyze, which
# opens the unit's manual page with man.
test_group "the station unit's checks" "systemd-analyze man" 'name:^station\.'
# The playbook runs on ansible, and its records are read with jq.
test_group "the examples' playbook" "jq ansible-playbook" 'name:^examples\.'
# The ARM driver tests boot Debian's ARM kernels under QEMU, with the tool
# cross-built into its package. Without the static C library no driver test is built.
if [ "$(uname -m)" = x86_64 ]; then
    test_group "the x86 driver test" "${drivers_needs[*]}" 'name:^drivers\.8250_'
fi
# Their tool is the sysquery-static package, cross-built.
test_group "the arm64 driver test" \
    "qemu-system-aarch64 aarch64-linux-gnu-g++ static-libc dpkg-buildpackage dh dh_bash-completion" \
    'name:^drivers\.pl011_(in_an_)?arm64_'
test_group "the armhf driver test" \
    "qemu-system-arm arm-linux-gnueabihf-g++ static-libc dpkg-buildpackage dh dh_bash-completion" \
    'name:^drivers\.pl011_(in_an_)?armhf_'
# Everything, each once; the x86 driver test's needs on any machine, as
# before.
test_needs=("${test_core_needs[@]}")
# Word splitting is wanted: each group's needs are one word apiece.
# shellcheck disable=SC2048
for need in ${test_group_needs[*]} "${drivers_needs[@]}"; do
    [[ " ${test_needs[*]} " == *" $need "* ]] || test_needs+=("$need")
done
unset need
# Installed without the packages they recommend: QEMU's would bring a
# desktop's worth of graphics libraries for a machine with no display.
lean_needs=(qemu-system-x86_64 qemu-system-aarch64 qemu-system-arm)
# The packages: dpkg-buildpackage with debhelper (which finds the
# executables with file) and its bash completion addon make the .deb ones,
# rpmbuild the .rpm ones, whose debugging symbols elfutils splits off.
# The rest of what debian/control asks is checked for each build
# (ensure_build_depends).
package_needs=("${build_needs[@]}" file dpkg-buildpackage dh dh_bash-completion rpmbuild eu-strip)
# The build in a fresh Debian root: debootstrap makes the root, from the
# sources that apt has here; autopkgtest runs the tests of debian/tests in
# another.
clean_root_needs=(debootstrap dpkg-buildpackage autopkgtest)
# The clang build, whose fuzz target replays its corpus with libFuzzer.
clang_needs=(clang++ libfuzzer)
# The whole suite under valgrind; jq reads CTest's list of tests.
memcheck_needs=("${test_needs[@]}" valgrind jq)
# The benchmark's static runner, hyperfine for the silent device, its
# system-call counts and its picture.
bench_needs=("${build_needs[@]}" static-libc hyperfine strace python3 matplotlib)

# needs_fetch DIR HAVE: whether what the command HAVE checks for must
# still be fetched into DIR. Builds that share DIR may run their tests at
# once: the first takes DIR's fetch lock, held until its script ends, and
# the others wait for it and find its result.
needs_fetch() {
    local dir=$1 have=$2
    "$have" && return 1
    mkdir -p "$dir"
    exec 9>"$dir/.fetch-lock"
    flock 9
    ! "$have"
}

# apt-get, for the installs: another package manager at work (an
# unattended upgrade, an install in another shell) is waited for, up to
# apt_lock_wait seconds, instead of failing at once. apt-get waits for
# dpkg's locks itself (DPkg::Lock::Timeout), but fails at once on those of
# its lists and its downloads; their holders are looked up in the
# kernel's table of file locks.
apt_lock_wait=600
apt_get() {
    local waited=no deadline=$((SECONDS + apt_lock_wait)) lock holder
    while lock=$(held_apt_lock); do
        [ "$SECONDS" -lt "$deadline" ] || break
        if [ $waited = no ]; then
            holder=${lock#* } lock=${lock%% *}
            echo "waiting for the package manager: $lock is held by process" \
                "$holder ($(cat "/proc/$holder/comm" 2>/dev/null || echo gone))," \
                "for up to $apt_lock_wait s" >&2
            waited=yes
        fi
        sleep 1
    done
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout="$apt_lock_wait" "$@"
}

# held_apt_lock: prints "LOCK PID" for the first of apt's and dpkg's lock
# files that a process holds; fails when none is held.
held_apt_lock() {
    local lists=/var/lib/apt/lists/ archives=/var/cache/apt/archives/ lock inode
    eval "$(apt-config shell lists Dir::State::lists/d archives Dir::Cache::archives/d \
        2>/dev/null)"
    for lock in /var/lib/dpkg/lock-frontend /var/lib/dpkg/lock "${lists}lock" \
        "${archives}lock"; do
        inode=$(stat -c %i "$lock" 2>/dev/null) || continue
        # /proc/locks: "1: POSIX  ADVISORY  WRITE PID MAJOR:MINOR:INODE 0 EOF".
        awk -v lock="$lock" -v inode="$inode" \
            '$2 != "->" { n = split($6, id, ":"); if (n == 3 && id[3] == inode) {
                 print lock, $5; found = 1; exit } }
             END { exit !found }' /proc/locks && return 0
    done
    return 1
}

# The least versions the build takes: CMake as the root CMakeLists.txt's
# cmake_minimum_required says (the one home of that number), and a
# compiler of C++17, the language of the code.
cmake_minimum=$(sed -n 's/^cmake_minimum_required(VERSION \([0-9.]*\)).*/\1/p' \
    "$project_root/CMakeLists.txt")

# version_at_least HAVE WANT: HAVE is WANT or later (dotted numbers).
version_at_least() {
    printf '%s\n%s\n' "$2" "$1" | sort -V -C
}

# check_versions NEED...: for the needs cmake and c++ among NEEDs, that
# what is installed is new enough; otherwise says what is needed and what
# is there, and the script stops.
check_versions() {
    local cxx=${CXX:-c++} have
    if [[ " $* " == *" cmake "* ]]; then
        have=$(cmake --version 2>/dev/null | sed -n '1s/^cmake version \([0-9.]*\).*/\1/p')
        if ! version_at_least "${have:-0}" "$cmake_minimum"; then
            echo "CMake $cmake_minimum or later is needed to build sysquery; $(command -v cmake)" \
                "is CMake ${have:-of a version it does not say}" >&2
            exit 1
        fi
    fi
    if [[ " $* " == *" c++ "* ]] &&
        ! printf '%s\n' '#include <utility>' '#if __cplusplus < 201703L' '#error' '#endif' \
            'int main() { auto [a, b] = std::pair<int, int>(1, 2); if constexpr (true) return a + b - 3; }' |
            "$cxx" -std=c++17 -x c++ - -o /dev/null >/dev/null 2>&1; then
        echo "a C++17 compiler is needed to build sysquery; $cxx ($("$cxx" --version 2>/dev/null |
            head -n 1)) does not compile C++17 (the project is built with g++ 12 and" \
            "clang 14; CXX names the compiler to use)" >&2
        exit 1
    fi
}

# ensure NEED...: returns when every need is met, cmake and c++ in
# versions new enough (check_versions). What is missing is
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
    if [ ${#missing[@]} -eq 0 ]; then
        check_versions "$@"
        return 0
    fi

    if ! command -v apt-get >/dev/null; then
        echo "missing: ${missing[*]}" >&2
        echo "install them with your system's package manager, then run this again" >&2
        exit 1
    fi
    if [ "$(id -u)" -ne 0 ]; then
        echo "missing: ${missing[*]}" >&2
        echo "install them with: sudo apt-get install --no-install-recommends" \
            "${packages[*]} ${lean_packages[*]}" >&2
        exit 1
    fi
    echo "installing ${packages[*]} ${lean_packages[*]} (for ${missing[*]})" >&2
    apt_get update -qq >&2
    if [ ${#packages[@]} -gt 0 ]; then
        apt_get install -y -qq "${packages[@]}" >&2
    fi
    if [ ${#lean_packages[@]} -gt 0 ]; then
        apt_get install -y -qq --no-install-recommends "${lean_packages[@]}" >&2
    fi

    for need in "${missing[@]}"; do
        if ! need_probe "$need"; then
            echo "still missing after the install: $need" >&2
            exit 1
        fi
    done
    check_versions "$@"
}

# build_and_test DIR [cmake arguments...]: configures DIR with the tests
# on, builds everything and runs every test. As root, or in CI (CI=true),
# what the tests need is installed first. For any other user it runs
# every test that what is installed allows (suite_without_installs).
build_and_test() {
    local dir=$1
    shift
    if [ "$(id -u)" -ne 0 ] && [ "${CI:-}" != true ]; then
        suite_without_installs "$dir" "$@"
        return
    fi
    ensure "${test_needs[@]}"
    local arch
    for arch in "${cross_archs[@]}"; do
        ensure_cross "$arch"
    done
    cmake -S "$project_root" -B "$dir" -DBUILD_TESTING=ON \
        -DSYSQUERY_DRIVERS_CACHE="$build_root/build-drivers-vm" "$@"
    cmake --build "$dir" -j "$jobs"
    ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

# comma_list WORD...: "a, b, c".
comma_list() {
    local IFS=,
    local list="$*"
    echo "${list//,/, }"
}

# suite_without_installs DIR [cmake arguments...]: build_and_test for a
# user who cannot install: the suite without the groups of tests whose
# needs are missing, then which groups those were, why, and the line that
# installs what they need. It fails then, even if every test that ran
# passed: a suite with tests left out has not passed.
suite_without_installs() {
    local dir=$1
    shift
    ensure "${test_core_needs[@]}"
    local g need arch triplet missing=() left_out=() packages=() labels=() names=()
    local cross_lines=() runtime=()
    for g in "${!test_group_names[@]}"; do
        missing=()
        for need in ${test_group_needs[g]}; do
            need_probe "$need" || missing+=("$need")
        done
        [ ${#missing[@]} -eq 0 ] && continue
        left_out+=("${test_group_names[g]}: no $(comma_list "${missing[@]}")")
        for need in "${missing[@]}"; do
            # shellcheck disable=SC2207
            packages+=($(need_debian_packages "$need"))
        done
        case ${test_group_tests[g]} in
        label:*) labels+=("${test_group_tests[g]#label:}") ;;
        name:*) names+=("${test_group_tests[g]#name:}") ;;
        esac
    done
    # The ARM packages' tests: CMake leaves them out without the cross
    # compiler or the target's libraries.
    for arch in "${cross_archs[@]}"; do
        triplet=$(cross_triplet "$arch")
        missing=()
        need_probe "$triplet-g++" || missing+=("$triplet-g++")
        read -ra runtime <<<"$(cross_runtime_missing "$arch")"
        [ ${#missing[@]} -eq 0 ] && [ ${#runtime[@]} -eq 0 ] && continue
        missing+=("${runtime[@]}")
        left_out+=("the $arch packages' tests: no $(comma_list "${missing[@]}")")
        need_probe "$triplet-g++" || packages+=("$(need_debian_packages "$triplet-g++")")
        [ ${#runtime[@]} -eq 0 ] || cross_lines+=("$(cross_install_line "$arch" "${runtime[@]}")")
    done

    cmake -S "$project_root" -B "$dir" -DBUILD_TESTING=ON \
        -DSYSQUERY_DRIVERS_CACHE="$build_root/build-drivers-vm" "$@"
    cmake --build "$dir" -j "$jobs"
    local select=() status=0
    [ ${#labels[@]} -eq 0 ] || select+=(-LE "^($(IFS='|'; echo "${labels[*]}"))\$")
    [ ${#names[@]} -eq 0 ] || select+=(-E "$(IFS='|'; echo "${names[*]}")")
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" "${select[@]}" || status=$?
    [ ${#left_out[@]} -eq 0 ] && return "$status"

    local unique=() package line
    for package in "${packages[@]}"; do
        [[ " ${unique[*]} " == *" $package "* ]] || unique+=("$package")
    done
    {
        echo
        echo "Not every test ran. This user is not root, so nothing was installed, and" \
            "these tests lack what they need:"
        for line in "${left_out[@]}"; do
            echo "  $line"
        done
        echo "Install that (Debian's packages), then run $0 again:"
        [ ${#unique[@]} -eq 0 ] ||
            echo "  sudo apt-get install --no-install-recommends ${unique[*]}"
        for line in "${cross_lines[@]}"; do
            echo "  $line"
        done
        echo "(as root, or with CI=true, $0 installs it itself)"
    } >&2
    [ "$status" -ne 0 ] && return "$status"
    return 1
}

# ensure_build_depends ARCH PROFILES: returns when debian/control's
# Build-Depends for a build for ARCH with the build PROFILES (comma
# separated) are met, as dpkg-checkbuilddeps finds them. What is missing
# is installed with apt-get build-dep where this is root, and is named
# otherwise, with the command that would install it; then the script stops.
ensure_build_depends() {
    local arch=$1 profiles=$2 unmet
    local options=(-a "$arch" ${profiles:+"-P$profiles"})
    unmet=$(cd "$project_root" && dpkg-checkbuilddeps "${options[@]}" 2>&1) && return 0
    if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null; then
        echo "$unmet" >&2
        echo "install them with: sudo apt-get build-dep ${options[*]} $project_root" >&2
        exit 1
    fi
    echo "installing what debian/control asks for a build for $arch: $unmet" >&2
    apt_get update -qq >&2
    apt_get build-dep -y -qq "${options[@]}" "$project_root" >&2
    (cd "$project_root" && dpkg-checkbuilddeps "${options[@]}") ||
        { echo "still unmet after the install" >&2; exit 1; }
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

# cross_runtime_missing ARCH [PACKAGE...]: the target's libraries that
# ARCH's packages are linked against, and the PACKAGEs asked for besides,
# that are not installed as multiarch packages.
cross_runtime_missing() {
    local arch=$1 package missing=()
    shift
    for package in libc6 libstdc++6 libgcc-s1 "$@"; do
        [ "$(dpkg-query -W -f='${Status}' "$package:$arch" 2>/dev/null)" = \
            "install ok installed" ] || missing+=("$package:$arch")
    done
    echo "${missing[*]}"
}

# cross_install_line ARCH PACKAGE...: the commands that install the
# multiarch packages, for a user who is not root.
cross_install_line() {
    local arch=$1
    shift
    echo "sudo dpkg --add-architecture $arch && sudo apt-get update &&" \
        "sudo apt-get install --no-install-recommends $*"
}

# ensure_cross ARCH [PACKAGE...]: the cross compiler for Debian
# architecture ARCH, and the target's C library, C++ runtime and libgcc as
# multiarch packages, which dpkg-shlibdeps reads the target's Depends
# from, and the target's PACKAGEs besides (GoogleTest, for its tests). Multiarch keeps one
# version of libc6 for every architecture: the target's is installed at
# the host's version where the archive still has it, and otherwise both
# go to the newest, which is said first.
ensure_cross() {
    local arch=$1 triplet
    triplet=$(cross_triplet "$arch") || { echo "no cross build for $arch" >&2; exit 1; }
    ensure "$triplet-g++"
    local package missing=()
    read -ra missing <<<"$(cross_runtime_missing "$arch" "${@:2}")"
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null; then
        echo "missing: ${missing[*]} (the target's libraries, for its Depends)" >&2
        echo "install them with: $(cross_install_line "$arch" "${missing[@]}")" >&2
        exit 1
    fi
    echo "installing ${missing[*]} (the target's libraries, for its Depends)" >&2
    dpkg --add-architecture "$arch"
    apt_get update -qq >&2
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
    apt_get install -y -qq "${install[@]}" >&2
}
