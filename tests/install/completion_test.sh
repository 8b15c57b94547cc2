#!/usr/bin/env bash
# The bash completion as `cmake --install` puts it, loaded by bash with bash-completion as a
# sysop's shell loads it: each case sets COMP_WORDS and COMP_CWORD as bash splits the line and
# checks COMPREPLY. The options it offers are the ones `dishward --help` names.
# Usage: completion_test.sh <source-dir> <build-dir>
set -euo pipefail
source_dir=$1
build_dir=$2
. "$source_dir/tests/install/common.sh"
loader=/usr/share/bash-completion/bash_completion
[ -f "$loader" ] || skip "bash-completion is not installed"

prefix="$scratch/prefix"
cmake --install "$build_dir" --prefix "$prefix" >"$scratch/install.log" ||
  { cat "$scratch/install.log"; fail "cmake --install failed"; finish; }
completion="$prefix/share/bash-completion/completions/dishward"
[ -f "$completion" ] || { fail "not installed: share/bash-completion/completions/dishward"; finish; }
if command -v shellcheck >/dev/null; then
  shellcheck -s bash "$completion" >"$scratch/shellcheck" 2>&1 ||
    { fail "shellcheck:"; cat "$scratch/shellcheck" >&2; }
fi

# A station to complete in: directories (one with a blank) and files.
work="$scratch/work"
mkdir -p "$work/prog" "$work/my station" "$work/metrics"
touch "$work/DWARD.CFG" "$work/m.prom"

# Prints COMPREPLY, sorted, one per line, for the words given (the last is the one completed).
complete_words() {
  (
    cd "$work"
    # shellcheck disable=SC1090
    . "$loader"
    # shellcheck disable=SC1090
    . "$completion"
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    # The line as typed: a blank between words, none around '='.
    local word previous=
    COMP_LINE=
    for word in "${COMP_WORDS[@]}"; do
      if [ -z "$COMP_LINE" ] || [ "$word" = = ] || [ "$previous" = = ]; then
        COMP_LINE+=$word
      else
        COMP_LINE+=" $word"
      fi
      previous=$word
    done
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _comp_cmd_dishward dishward "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sort
  )
}

# Each case: the words bash gives ('=' is a word of its own, as COMP_WORDBREAKS splits it), then
# after "--" the replies expected, '|' between them.
expect() {
  local words=() want got
  while [ "$1" != "--" ]; do words+=("$1"); shift; done
  want=$2
  got=$(complete_words "${words[@]}" | paste -sd'|')
  [ "$got" = "$want" ] || fail "completing '${words[*]}': '$got', not '$want'"
}

expect dishward --dr -- "--dry-run"
expect dishward --me -- "--metrics|--metrics-station"
expect dishward --q -- "--quiet"
expect dishward -C "" -- "metrics|my station|prog"
expect dishward --station m -- "metrics|my station"
expect dishward --station = "" -- "metrics|my station|prog"
expect dishward -q --metrics "" -- "DWARD.CFG|m.prom|metrics|my station|prog"
expect dishward --metrics = m -- "m.prom|metrics|my station"
expect dishward --metrics m.prom --metrics-station "" -- ""
expect dishward --log-file m -- "m.prom|metrics|my station"
expect dishward --help "" -- ""
expect dishward --check = "" -- ""

# Every option the help names, long and short, and no other.
"$prefix/bin/dishward" --help | grep -oE '(^|[ ,])--?[a-zA-Z][a-z-]*' | tr -d ' ,' | sort -u |
  paste -sd'|' >"$scratch/help-options"
got=$(complete_words dishward - | paste -sd'|')
[ "$got" = "$(cat "$scratch/help-options")" ] ||
  fail "completing '-': '$got', not the options of --help: '$(cat "$scratch/help-options")'"

finish
