# bash completion for sysquery, sysquery-emulator and sysquery-inventory,
# installed under each program's name, so that whichever is completed
# first brings all three.
#
# sysquery's one argument is a tty: the serial devices present are offered
# first, and file names where none of them fit what was typed (a pty, a
# path elsewhere, or a machine without adapters). The emulator's and the
# inventory's options are read from their own --help when first
# completed, so that an option added to a program is offered with no
# change here; a value is completed by the placeholder its option line
# names (FILE, PATH, TTY, FORMAT).
#
# SYSQUERY_COMPLETION_DEVDIR stands in for /dev; the tests point it at a
# directory of fake device names.

# _sysquery_ttys CUR: the serial devices that start with CUR, else the
# file names that do, into COMPREPLY.
_sysquery_ttys()
{
    local cur=$1 dev=${SYSQUERY_COMPLETION_DEVDIR:-/dev} pattern candidate
    for pattern in "$dev/serial/by-id/*" "$dev/ttyUSB*" "$dev/ttyACM*" \
        "$dev/ttyS*"; do
        while IFS= read -r candidate; do
            [[ $candidate == "$cur"* ]] && COMPREPLY+=("$candidate")
        done < <(compgen -G "$pattern")
    done
    if ((${#COMPREPLY[@]} == 0)); then
        while IFS= read -r candidate; do
            COMPREPLY+=("$candidate")
        done < <(compgen -f -- "$cur")
    fi
    # Quote what needs it and add the slash after a directory.
    compopt -o filenames 2>/dev/null
}

_sysquery()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    COMPREPLY=()
    # Everything after the tty path is ignored by the tool.
    ((COMP_CWORD == 1)) || return 0
    _sysquery_ttys "$cur"
    return 0
}
complete -F _sysquery sysquery

# Each program's options as its --help lists them, "NAME PLACEHOLDER" or
# "NAME" a line, by the program's path.
declare -gA _sysquery_help_cache

# _sysquery_options PROGRAM: prints PROGRAM's options, one a line: the
# option, and the placeholder of its value if it takes one. The option
# lines of --help are the indented ones that start with a dash:
# "  -t, --timeout SECONDS  give each device ...".
_sysquery_options()
{
    if [[ -z ${_sysquery_help_cache[$1]+set} ]]; then
        _sysquery_help_cache[$1]=$(LC_ALL=C "$1" --help 2>/dev/null | awk '
            /^ +-/ {
                sub(/^ +/, ""); sub(/  .*/, "")
                value = ""
                if (match($0, / [A-Z][A-Z]*$/)) {
                    value = substr($0, RSTART + 1); $0 = substr($0, 1, RSTART - 1)
                }
                n = split($0, names, /, /)
                for (i = 1; i <= n; i++) print names[i] (value == "" ? "" : " " value)
            }')
    fi
    printf '%s\n' "${_sysquery_help_cache[$1]}"
}

# _sysquery_value PROGRAM OPTION CUR: completes the value of OPTION, into
# COMPREPLY; fails when OPTION takes no value.
_sysquery_value()
{
    local placeholder
    placeholder=$(_sysquery_options "$1" | awk -v name="$2" '$1 == name { print $2 }')
    [[ -n $placeholder ]] || return 1
    case $2:$placeholder in
    --log-format:FORMAT) COMPREPLY=($(compgen -W "text tsv" -- "$3")) ;;
    *:FILE|*:PATH) COMPREPLY=($(compgen -f -- "$3")); compopt -o filenames 2>/dev/null ;;
    *:TTY) _sysquery_ttys "$3" ;;
    # A number or a text: nothing to offer.
    esac
    return 0
}

# _sysquery_program_options POSITIONAL: completes an option of the
# program in COMP_WORDS[0] or its value; for a word that is neither,
# POSITIONAL says what it is: "tty" or "none".
_sysquery_program_options()
{
    local program=${COMP_WORDS[0]} cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD - 1]} i
    COMPREPLY=()
    # "--name=VALUE": bash splits the word at "=" (COMP_WORDBREAKS).
    if [[ $cur == = ]]; then
        cur=
    elif [[ $prev == = ]] && ((COMP_CWORD >= 2)); then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    fi
    # After "--" only operands follow.
    for ((i = 1; i < COMP_CWORD; i++)); do
        if [[ ${COMP_WORDS[i]} == -- ]]; then
            [[ $1 == tty ]] && _sysquery_ttys "$cur"
            return 0
        fi
    done
    ((COMP_CWORD > 1)) && [[ $prev == -* ]] && _sysquery_value "$program" "$prev" "$cur" &&
        return 0
    if [[ $cur == -* || $1 == none ]]; then
        COMPREPLY=($(compgen -W "$(_sysquery_options "$program" | awk '{ print $1 }')" -- "$cur"))
        return 0
    fi
    _sysquery_ttys "$cur"
}

_sysquery_emulator() { _sysquery_program_options none; }
_sysquery_inventory() { _sysquery_program_options tty; }
complete -F _sysquery_emulator sysquery-emulator
complete -F _sysquery_inventory sysquery-inventory
