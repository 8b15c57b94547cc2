#!/usr/bin/env bash
# Every shell script of the repository as shellcheck sees it, following what each sources: the
# files with a sh or bash interpreter line or a shellcheck shell directive, the .sh files and
# the bash completion files (bash's, with no interpreter line). A comment that reads as a
# directive fails too.
# Usage: scripts_test.sh <source-dir> <build-dir>
set -euo pipefail
source_dir=$1
# shellcheck source=tests/install/common.sh
. "$source_dir/tests/install/common.sh"
command -v shellcheck >/dev/null || skip "shellcheck is not installed"

cd "$source_dir"
if git rev-parse --git-dir >/dev/null 2>&1; then
  git ls-files -co --exclude-standard >"$scratch/files"
else
  find . -path './build*' -prune -o -path ./.git -prune -o -type f -print | sed 's|^\./||' >"$scratch/files"
fi
: >"$scratch/scripts"
: >"$scratch/completions"
while IFS= read -r f; do
  [ -f "$f" ] || continue
  if [[ $f == *bash-completion/* || $f == *bash_completion* ]]; then
    echo "$f" >>"$scratch/completions"
  elif [[ $f == *.sh ]] || head -n 1 "$f" | grep -qE '^#!.*[/ ](ba)?sh( |$)' ||
    grep -qE '^# shellcheck shell=' "$f"; then
    echo "$f" >>"$scratch/scripts"
  fi
done <"$scratch/files"
for expected in scripts/install-deps scripts/test .ci/run debian/dishward.postrm; do
  grep -qxF "$expected" "$scratch/scripts" || fail "$expected is not among the scripts checked"
done
mapfile -t scripts <"$scratch/scripts"
mapfile -t completions <"$scratch/completions"
echo "shellcheck: ${#scripts[@]} scripts, ${#completions[@]} completion files"
: >"$scratch/shellcheck"
shellcheck -x "${scripts[@]}" >>"$scratch/shellcheck" 2>&1 || fail "shellcheck on the scripts"
if [ ${#completions[@]} -gt 0 ]; then
  shellcheck --shell=bash "${completions[@]}" >>"$scratch/shellcheck" 2>&1 ||
    fail "shellcheck on the completion files"
fi
[ "$failures" -eq 0 ] || cat "$scratch/shellcheck" >&2
finish
