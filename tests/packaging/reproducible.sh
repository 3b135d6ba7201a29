#!/usr/bin/env bash
# Two package builds of one commit give the same bytes: the packages that
# the first build made from the checkout (the tarball, the Debian source
# package and binaries, the RPM source package and binaries), and those
# of a second build, run later, from a copy of the checkout at another
# path whose files all have new times, under another umask. (The
# .buildinfo and .changes files record when and where a build ran.) A
# difference is shown, by diffoscope where it is installed, else by what
# the packages list and hold.
# Usage: reproducible.sh <checkout> <dir with the first build's packages>
#        <packaging/build.sh> <architecture> [build.sh options...]
set -u
export LC_ALL=C

source=$1 first=$2 build=$3 arch=$4
shift 4
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
copy=$tmp/another/path/to/the/checkout
mkdir -p "$copy"
# The whole work tree with its history, but no build tree inside it; -m
# gives every file the time of the copy.
tar -C "$source" --exclude='./build*' -cf - . | tar -C "$copy" -xmf - || exit 1
umask 0022
bash "$build" "$copy" "$tmp/second" "$arch" "$@" >"$tmp/build.log" 2>&1 \
    || { cat "$tmp/build.log"; exit 1; }

show_difference() {
    if command -v diffoscope >/dev/null; then
        diffoscope --text - "$1" "$2"
        return
    fi
    case $1 in
        *.deb)
            diff <(dpkg-deb -I "$1") <(dpkg-deb -I "$2")
            diff <(dpkg-deb -c "$1") <(dpkg-deb -c "$2")
            mkdir -p "$tmp/a" "$tmp/b"
            dpkg-deb -R "$1" "$tmp/a" && dpkg-deb -R "$2" "$tmp/b"
            diff -r "$tmp/a" "$tmp/b"
            rm -rf "$tmp/a" "$tmp/b" ;;
        *.tar.*)
            diff <(tar -tvf "$1") <(tar -tvf "$2") ;;
        *.rpm)
            diff <(rpm -qpi "$1") <(rpm -qpi "$2")
            diff <(rpm -qp --dump "$1") <(rpm -qp --dump "$2") ;;
    esac
    cmp -l "$1" "$2" | head -n 20
}

failures=0 compared=()
for package in "$first"/*.{deb,rpm,dsc,tar.gz,tar.xz}; do
    name=$(basename "$package")
    again=$tmp/second/$name
    compared+=("$name")
    if [[ ! -f $again ]]; then
        echo "FAIL: the second build made no $name"
        failures=$((failures + 1))
    elif ! cmp -s "$package" "$again"; then
        echo "FAIL: $name differs between the two builds:"
        show_difference "$package" "$again"
        failures=$((failures + 1))
    fi
done
((failures == 0)) && echo "byte for byte the same from both builds: ${compared[*]}"
exit $((failures > 0))
