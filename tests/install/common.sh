# Shared by the sysop tests: a scratch directory removed at exit, failure reports, and the run of
# an installed dishward binary. Sourced with source_dir set to the source tree.

scratch=$(mktemp -d "${TMPDIR:-/tmp}/dw-sysop.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

skip() {
  echo "SKIP: $*"
  exit 77
}

finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "all checks passed"
}

# The program learns --version with its command line; until then an argument still starts a
# pass. Keyed to the source, so that once the option is there a broken one fails the check.
# Runs an installed binary the ways a sysop first meets it: in an empty directory, where it finds
# no DWARD.CFG, prints the three lines that say so and ends with status 0; and with --version.
check_installed_binary() {
  local binary=$1 empty status
  empty=$(mktemp -d "$scratch/empty.XXXXXX")
  status=0
  (cd "$empty" && "$binary" </dev/null >"$scratch/out" 2>"$scratch/err") || status=$?
  [ "$status" -eq 0 ] || fail "$binary without DWARD.CFG: status $status, not 0"
  grep -qF "You have to have the DWARD.CFG file in the same directory with DWARD.EXE." \
    "$scratch/out" || fail "$binary without DWARD.CFG: no missing-configuration line"
  status=0
  (cd "$empty" && "$binary" --version </dev/null >"$scratch/out" 2>"$scratch/err") || status=$?
  [ "$status" -eq 0 ] || fail "$binary --version: status $status, not 0"
  [ "$(head -n 1 "$scratch/out")" = "Dishward v 1.01" ] ||
    fail "$binary --version: first line '$(head -n 1 "$scratch/out")', not 'Dishward v 1.01'"
}
