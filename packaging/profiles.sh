# shellcheck shell=bash
# Sourced by packaging/build.sh and scripts/package.sh: the Debian build
# profiles of one build.
# debian_profiles STATIC(yes|no) CHECK(yes|no) ARCH: the profiles, comma
# separated (empty for none): pkg.sysquery.nostatic without the static
# tool, cross for another architecture than this machine's, nocheck
# without the tests (always in a cross build).
debian_profiles() {
    local static=$1 check=$2 arch=$3 profiles=()
    [ "$static" = yes ] || profiles+=(pkg.sysquery.nostatic)
    [ "$arch" = "$(dpkg --print-architecture)" ] || profiles+=(cross) check=no
    [ "$check" = yes ] || profiles+=(nocheck)
    local IFS=,
    echo "${profiles[*]}"
}
