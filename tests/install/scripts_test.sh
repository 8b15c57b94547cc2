#!/usr/bin/env bash
# Every shell script of the repository as shellcheck sees it, following what each sources: the
# files with a sh or bash interpreter line or a shellcheck shell directive, the .sh files and
# the bash completion files. A comment that reads as a directive fails too.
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
while IFS= read -r f; do
  [ -f "$f" ] || continue
  if [[ $f == *.sh || $f == *bash-completion* || $f == *bash_completion* ]] ||
    head -n 1 "$f" | grep -qE '^#!.*[/ ](ba)?sh( |$)' ||
    grep -qE '^# shellcheck shell=' "$f"; then
    echo "$f" >>"$scratch/scripts"
  fi
done <"$scratch/files"
for expected in scripts/install-deps scripts/test .ci/run debian/dishward.postrm; do
  grep -qxF "$expected" "$scratch/scripts" || fail "$expected is not among the scripts checked"
done
mapfile -t scripts <"$scratch/scripts"
echo "shellcheck: ${#scripts[@]} scripts"
shellcheck -x "${scripts[@]}" >"$scratch/shellcheck" 2>&1 || { fail "shellcheck:"; cat "$scratch/shellcheck" >&2; }
finish
