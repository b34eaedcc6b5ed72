#!/usr/bin/env bash
# The bash completions as bash uses them: each file sourced in a plain bash (without the
# bash-completion package's helpers), its function called with COMP_WORDS as a press of TAB would
# set them. Every option the program's --help names must be offered.
#   completion_test.sh COMPLETION_DIR PROGRAM
set -uo pipefail
dir=$1 program=$2
failed=0
# complete COMMAND WORD... : the completions offered for the last word, space-separated.
complete_words() {
    local command=$1
    shift
    bash --norc --noprofile -c '
        source "$1/$2"
        fn=$(complete -p "$2" | sed -n "s/.*-F \([^ ]*\) .*/\1/p")
        shift 2
        COMP_WORDS=("$@")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMP_LINE="${COMP_WORDS[*]}"
        COMP_POINT=${#COMP_LINE}
        "$fn"
        echo "${COMPREPLY[*]}"' bash "$dir" "$command" "$command" "$@"
}
expect() {
    local want=$1
    shift
    local got
    got=$(complete_words "$@")
    if [ "$got" != "$want" ]; then
        echo "FAIL: $* <TAB> offered '$got', not '$want'"
        failed=1
    else
        echo "ok: $* <TAB> -> $got"
    fi
}
expect "--run" TernlinkDiagN2 --ru
expect "all hvacpro supervisory obd driver" TernlinkDiagN2 --run ""
expect "hvacpro" TernlinkDiagN2 --run hv
expect "JobName=" TernlinkDiagN2 --run all --project Job
expect "--check-update --check-setup" TernlinkDiagN2 --check
expect "--root" ternlink-sim --ro
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/rootdir" && touch "$scratch/rootfile"
expect "$scratch/rootdir" TernlinkDiagN2 --device-root "$scratch/root"
expect "$scratch/rootdir" ternlink-sim --root "$scratch/root"

# Every option --help names is offered after "--".
offered=" $(complete_words TernlinkDiagN2 --) "
for option in $("$program" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    [[ $offered == *" $option "* ]] || { echo "FAIL: $option (in --help) is not completed"; failed=1; }
done
exit $failed
