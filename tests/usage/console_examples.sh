#!/usr/bin/env bash
# The console examples of the README and of the pages under docs/ that
# run without hardware, run as they are shown: each block that a comment
# marks,
#
#   <!-- console-example devices="/dev/ttyUSB0" absent="/dev/ttyUSB1" files="/tmp/x" -->
#   ```console
#   $ command \
#       continued
#   what it prints
#   ```
#
# runs its commands ("$ " lines and their continuations) in one shell, in
# a directory of its own, with the programs of this build first on PATH,
# and what they print on standard output and standard error together must
# be the block's other lines, apart from the paths of emulated ttys, times
# and pty numbers (and, with order="any", apart from the order of the
# lines; with commands="N" only the first N "$ " lines are commands, and
# the later ones are printed). Each of "devices" is played by an emulator of its own, each of
# "absent" names nothing, and each of "files" is a file of the block's
# directory; the commands reach them under their names as shown, rewritten
# to those, and the output says the names as shown. "build/" is this
# build, "scripts/" the checkout's. A block marked builds="yes" runs the
# checkout's scripts, which build in build/ under SYSQUERY_BUILD_ROOT: it
# runs beside this build, from the directory that holds it, so it is left
# out (and said) where this build is not named build/. Blocks without the comment are left
# alone, so a page may gain sections without changing this test.
# Usage: console_examples.sh <project root> <build dir> <sysquery-emulator>
set -u
export LC_ALL=C
root=$1 build=$2 emulator=$3
# The pages as the checkout has them now.
pages=("$root/README.md" "$root"/docs/*.md)
bin_path=$(dirname "$emulator"):$build/src:$build/inventory

tmp=$(mktemp -d)
device_pids=()
cleanup() {
    local pid
    for pid in "${device_pids[@]}"; do kill "$pid" 2>/dev/null; done
    rm -rf "$tmp"
}
trap cleanup EXIT
failures=0 blocks=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# attribute NAME TEXT: the value of NAME="..." in TEXT.
attribute() { sed -n "s/.*[ ]$1=\"\\([^\"]*\\)\".*/\\1/p" <<<"$2"; }
# normalise: the emulated ttys' directories, times and pty numbers as
# placeholders.
normalise() {
    sed -E 's#[^ "]*/sysquery-emulator\.[A-Za-z0-9]{6}#<dir>#g;
            s#[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{6}#<time>#g; s#pts/[0-9]+#pts/N#g'
}

# run_block PAGE LINE MARKER BLOCK: runs one marked block.
run_block() {
    local page=$1 line=$2 marker=$3 block=$4 work name target commands expected
    blocks=$((blocks + 1))
    work=$tmp/block$blocks
    mkdir -p "$work/dev" "$work/run"
    local here=$work
    if [ "$(attribute builds "$marker")" = yes ]; then
        if [ "$(basename "$build")" != build ]; then
            echo "left out: $page:$line, which builds in build/, beside this build $build"
            return
        fi
        here=$(dirname "$build")
    fi
    local from=() to=()
    for name in $(attribute devices "$marker"); do
        target=$work/dev/$(basename "$name")
        "$emulator" --background --quiet --link "$target" --pid-file "$target.pid" >/dev/null ||
            { fail "$page:$line: no emulator for $name"; return; }
        device_pids+=("$(cat "$target.pid")")
        from+=("$name") to+=("$target")
    done
    for name in $(attribute absent "$marker"); do
        from+=("$name") to+=("$work/dev/$(basename "$name")")
    done
    for name in $(attribute files "$marker"); do
        from+=("$name") to+=("$work/$(basename "$name")")
    done
    # The commands: "$ " lines and the lines that continue them, or the
    # first N of them with commands="N" (the rest show a prompt printed).
    local count
    count=$(attribute commands "$marker")
    commands=$(awk -v most="${count:-0}" 'cont { print; cont = /\\$/; next }
        /^\$ / && (most == 0 || n < most) { n++; sub(/^\$ /, ""); print; cont = /\\$/ }' <<<"$block")
    expected=$(awk -v most="${count:-0}" 'cont { cont = /\\$/; next }
        /^\$ / && (most == 0 || n < most) { n++; cont = /\\$/; next } { print }' <<<"$block")
    local i
    for i in "${!from[@]}"; do
        commands=${commands//"${from[i]}"/"${to[i]}"}
    done
    commands=$(sed -E "s#(^|[ ;(])scripts/#\\1$root/scripts/#g; s#(^|[ ;(])build/#\\1$build/#g" \
        <<<"$commands")
    local got
    got=$(cd "$here" && PATH=$bin_path:$PATH XDG_RUNTIME_DIR=$work/run \
        SYSQUERY_BUILD_ROOT=$here SYSQUERY_JOBS=${SYSQUERY_JOBS:-2} \
        timeout 100 bash -c "$commands" 2>&1)
    got=${got//"$build/"/build/}
    for i in "${!from[@]}"; do
        got=${got//"${to[i]}"/"${from[i]}"}
    done
    got=$(normalise <<<"$got") expected=$(normalise <<<"$expected")
    if [ "$(attribute order "$marker")" = any ]; then
        got=$(sort <<<"$got") expected=$(sort <<<"$expected")
    fi
    if [ "$got" != "$expected" ]; then
        fail "$page:$line: the example prints otherwise (< shown, > printed):"
        diff <(echo "$expected") <(echo "$got")
    fi
}

for page in "${pages[@]}"; do
    marker= block= in_block=no start=0 n=0
    while IFS= read -r text || [ -n "$text" ]; do
        n=$((n + 1))
        # Any other fenced block is left as it is, comments in it too.
        if [ $in_block = other ]; then
            [[ $text == '```'* ]] && in_block=no
        elif [ $in_block = yes ]; then
            if [ "$text" = '```' ]; then
                run_block "${page#"$root"/}" "$start" "$marker" "$block"
                in_block=no marker=
            else
                block+=$text$'\n'
            fi
        elif [[ $text == '<!-- console-example'*'-->' ]]; then
            marker=$text start=$((n + 1))
        elif [ -n "$marker" ]; then
            [ "$text" = '```console' ] ||
                { fail "${page#"$root"/}:$n: a console-example comment not before a console block"; marker=; continue; }
            in_block=yes block=
        elif [[ $text == '```'* ]]; then
            in_block=other
        fi
    done <"$page"
done

[ "$blocks" -gt 0 ] || fail "no page has a marked console example"
((failures == 0)) && echo "$blocks console examples print what their pages show"
exit $((failures > 0))
