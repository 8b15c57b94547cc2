#!/usr/bin/env bash
# `cmake --install` into a scratch prefix: the binary lands in bin/ and runs; both man pages land
# under share/man, render without one warning (groff -ww, and man --warnings where man-db is),
# and document every option, exit status, file and metric, and all 21 configuration lines.
# Usage: install_test.sh <source-dir> <build-dir>
set -euo pipefail
source_dir=$1
build_dir=$2
# shellcheck source=tests/install/common.sh
. "$source_dir/tests/install/common.sh"
command -v groff >/dev/null || skip "groff is not installed"

prefix="$scratch/prefix"
cmake --install "$build_dir" --prefix "$prefix" >"$scratch/install.log" ||
  { cat "$scratch/install.log"; fail "cmake --install failed"; finish; }
for f in bin/dishward share/man/man1/dishward.1.gz share/man/man5/dward.cfg.5.gz \
  lib/systemd/system/dishward.service share/doc/dishward/examples/cron/dishward; do
  [ -f "$prefix/$f" ] || fail "not installed: $f"
done
[ -x "$prefix/bin/dishward" ] || fail "bin/dishward is not executable"
check_installed_binary "$prefix/bin/dishward"

# Renders one page; any line on standard error is a warning and fails it. The plain text goes to
# the file named by $2 for the content checks.
render() {
  local page=$1 text=$2
  if ! zcat "$page" | LC_ALL=C.UTF-8 groff -ww -man -Tutf8 -z 2>"$scratch/warnings" ||
    [ -s "$scratch/warnings" ]; then
    fail "groff -ww warns on ${page#"$prefix"/}:"
    cat "$scratch/warnings" >&2
  fi
  if command -v man >/dev/null; then
    if ! LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" >/dev/null 2>"$scratch/warnings" ||
      [ -s "$scratch/warnings" ]; then
      fail "man --warnings -l warns on ${page#"$prefix"/}:"
      cat "$scratch/warnings" >&2
    fi
  else
    echo "note: man-db is not installed; checked with groff only"
  fi
  zcat "$page" | LC_ALL=C.UTF-8 groff -man -Tutf8 -P-cbou 2>/dev/null >"$text"
}

# The text of one section of a rendered page: from its heading to the next heading.
section() { awk -v name="$2" '/^[A-Z]/ { on = ($0 == name) ; next } on' "$1"; }

page1="$scratch/dishward.txt"
page5="$scratch/dward.cfg.txt"
render "$prefix/share/man/man1/dishward.1.gz" "$page1"
render "$prefix/share/man/man5/dward.cfg.5.gz" "$page5"

section "$page1" OPTIONS >"$scratch/options"
for option in --check --dry-run --quiet --metrics --log-file --help --version; do
  grep -qE "^ {7}$option( |=|\$)" "$scratch/options" || fail "dishward(1): no option $option"
done
section "$page1" "EXIT STATUS" | grep -oE '^ {7}[0-9]+' | tr -d ' ' | paste -sd' ' >"$scratch/statuses"
[ "$(cat "$scratch/statuses")" = "0 64 75 78 255" ] ||
  fail "dishward(1): exit statuses '$(cat "$scratch/statuses")', not '0 64 75 78 255'"
section "$page1" FILES >"$scratch/files"
for file in DWARD.CFG DWARD.EXC DWARD.PRC DWARD.DBG DWARD.LCK DWARD.LOG DWARD.NOT 'DWARD.<day>' \
  DWARD.CSV UPLD.LST SECURE.LST; do
  grep -qxF "       $file" "$scratch/files" || fail "dishward(1): no entry for $file under FILES"
done
tr -s ' \n' '  ' <"$page1" >"$scratch/flat"
for metric in dishward_last_run_timestamp_seconds dishward_last_success_timestamp_seconds \
  dishward_last_exit_status dishward_pass_duration_seconds dishward_files dishward_reception_ratio; do
  grep -qF "$metric" "$scratch/flat" || fail "dishward(1): no metric $metric"
done
grep -qF "dward.cfg(5)" "$scratch/flat" || fail "dishward(1): does not refer to dward.cfg(5)"

section "$page5" LINES | grep -oE '^ {7}[0-9]+ ' | tr -d ' ' | paste -sd' ' >"$scratch/lines"
[ "$(cat "$scratch/lines")" = "$(seq -s' ' 1 21)" ] ||
  fail "dward.cfg(5): configuration lines '$(cat "$scratch/lines")', not 1 to 21 in order"
# Both pages: the sections a Debian page has, source lines under 80 bytes, and mandoc's lint
# down to its style notes without a word.
for page in "$page1" "$page5"; do
  for heading in "REPORTING BUGS" COPYRIGHT "SEE ALSO"; do
    grep -qx "$heading" "$page" || fail "${page##*/}: no section $heading"
  done
done
section "$page1" ENVIRONMENT | grep -qE '^ {7}TZ( |$)' || fail "dishward(1): ENVIRONMENT names no TZ"
for src in "$source_dir/man/dishward.1" "$source_dir/man/dward.cfg.5"; do
  awk -v f="${src##*/}" 'length($0) >= 80 { print f ":" FNR ": " length($0) " bytes" }' \
    "$src" >"$scratch/long"
  [ -s "$scratch/long" ] && { fail "source lines of 80 bytes or more:"; cat "$scratch/long" >&2; }
done
if command -v mandoc >/dev/null; then
  mandoc -T lint -W style "$source_dir/man/dishward.1" "$source_dir/man/dward.cfg.5" \
    >"$scratch/mandoc" 2>&1 || true
  [ -s "$scratch/mandoc" ] && { fail "mandoc -T lint -W style:"; cat "$scratch/mandoc" >&2; }
else
  echo "note: mandoc is not installed; the pages are not linted"
fi
# What the pages and the README say alike: the line ends of the files written, and line 16.
tr -s ' \n' '  ' <"$source_dir/README.md" >"$scratch/readme"
grep -qF "Every file the program writes has CR LF line ends, except the metrics file" \
  "$scratch/readme" || fail "README: the line ends of the files written are not as the page says"
grep -qF "Every file the program writes has CR LF line ends, except the metrics file" \
  "$scratch/flat" || fail "dishward(1): the line ends of the files written are not as the README says"
section "$page5" LINES | tr -s ' \n' '  ' | grep -qF "16 On: every move, of excluded and of new files, is a copy that keeps the file's date and time, its permission bits and, where allowed, its owner and group" ||
  fail "dward.cfg(5): line 16 does not say what the copy keeps as the README does"
grep -qF "| 16 | \`Y\`: every move is a copy (keeping the file's time, permission bits and, where allowed, owner and group)" \
  "$scratch/readme" || fail "README: line 16 does not say what the copy keeps"

# Installed into /usr/local (here under a scratch root), nothing makes the user and directories:
# the commands the README and dishward(1) give for that make them, and systemd finds the units.
# They run against the scratch root (--root); systemctl daemon-reload, with no systemd as init
# here, stands for asking systemd offline which units it finds there.
root="$scratch/root"
mkdir -p "$root/etc"
DESTDIR="$root" cmake --install "$build_dir" --prefix /usr/local >"$scratch/install-root.log" ||
  { cat "$scratch/install-root.log"; fail "cmake --install with DESTDIR failed"; }
grep -E '^sudo systemd-sysusers|^sudo systemd-tmpfiles|^sudo systemctl daemon-reload' \
  "$source_dir/README.md" | sed 's/^sudo //' >"$scratch/readme-setup" || true
section "$page1" EXAMPLES | grep -E '^ +systemd-sysusers|^ +systemd-tmpfiles|^ +systemctl daemon-reload' |
  sed 's/^ *//' >"$scratch/page-setup" || true
[ "$(wc -l <"$scratch/readme-setup")" -eq 3 ] ||
  fail "README: not the three setup commands: $(cat "$scratch/readme-setup")"
cmp -s "$scratch/readme-setup" "$scratch/page-setup" ||
  fail "dishward(1) gives other setup commands than the README: $(cat "$scratch/page-setup")"
if command -v systemd-sysusers >/dev/null && command -v systemd-tmpfiles >/dev/null; then
  while read -r -a words; do
    case ${words[0]} in
      systemctl) command=(systemctl --root="$root" list-unit-files 'dishward*') ;;
      *) command=("${words[0]}" --root="$root" "${words[@]:1}") ;;
    esac
    "${command[@]}" >>"$scratch/setup.log" 2>&1 ||
      { fail "'${words[*]}' failed:"; cat "$scratch/setup.log" >&2; }
  done <"$scratch/readme-setup"
  check_user_and_directories "$root" "the setup commands"
  for unit in dishward.service dishward.timer dishward.path dishward@.service; do
    grep -q "^$unit " "$scratch/setup.log" ||
      fail "systemd does not find $unit under /usr/local"
  done
else
  echo "note: systemd's tools are not installed; the setup commands are not run"
fi

# A configure without GoogleTest builds the program and says that the tests are off.
cmake -S "$source_dir" -B "$scratch/no-gtest" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  >"$scratch/no-gtest.log" 2>&1 || { fail "configure without GoogleTest failed"; cat "$scratch/no-gtest.log" >&2; }
grep -qF "the tests are off" "$scratch/no-gtest.log" ||
  fail "configure without GoogleTest does not say the tests are off"
cmake --build "$scratch/no-gtest" --target help >"$scratch/targets" 2>&1 || true
grep -qE '(unit|e2e)_tests' "$scratch/targets" && fail "configure without GoogleTest has test targets"
grep -qE '\.\.\. dishward$' "$scratch/targets" ||
  fail "configure without GoogleTest has no dishward target"
finish
