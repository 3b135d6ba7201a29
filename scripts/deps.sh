# Sourced by the project's scripts: makes sure the Debian packages that a
# step needs are there, installing the missing ones when run as root.
ensure_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' \
            || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "missing packages: ${missing[*]}" >&2
        echo "install them with: sudo apt-get install ${missing[*]}" >&2
        return 1
    fi
    echo "installing: ${missing[*]}" >&2
    apt-get update -qq >&2
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >&2
}

# What building sysquery and running its tests needs: the tests inject
# faults with strace; the packaging tests build and check the Debian
# package and lint the manual pages.
build_packages=(cmake make g++ libgtest-dev libgmock-dev strace
                dpkg-dev lintian mandoc groff-base)

# What CI's further checks need: the clang build with libFuzzer, the
# valgrind run of the whole suite, and the benchmark's pyserial script.
check_packages=(clang libclang-rt-14-dev valgrind jq python3-serial)
