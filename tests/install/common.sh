# shellcheck shell=bash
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
  [ "$(head -n 1 "$scratch/out")" = "dishward 1.01" ] ||
    fail "$binary --version: first line '$(head -n 1 "$scratch/out")', not 'dishward 1.01'"
}

# The units of a unit directory (an install's or the package's), checked with
# `systemd-analyze verify`, the templates through an instance: their ExecStart must be the binary
# under the install prefix ($2, e.g. /usr/local/bin/dishward); they are verified as copies that
# run the binary where it really is ($3), with the man pages under $4 for Documentation=.
verify_units() {
  local unitdir=$1 execstart=$2 binary=$3 manpath=$4 units unit status
  units=$(mktemp -d "$scratch/units.XXXXXX")
  for unit in dishward.service dishward@.service; do
    grep -qE "^ExecStart=$execstart( |\$)" "$unitdir/$unit" ||
      fail "$unit: ExecStart is not $execstart: $(grep '^ExecStart=' "$unitdir/$unit")"
  done
  for unit in "$unitdir"/*; do
    sed "s|^ExecStart=$execstart|ExecStart=$binary|" "$unit" >"$units/${unit##*/}"
  done
  status=0
  (cd "$units" && MANPATH=$manpath SYSTEMD_LOG_COLOR=0 systemd-analyze verify \
    ./dishward.service ./dishward.timer ./dishward.path \
    ./dishward@north.service ./dishward@north.timer ./dishward@north.path) \
    >"$scratch/verify" 2>&1 || status=$?
  if [ "$status" -ne 0 ] || [ -s "$scratch/verify" ]; then
    fail "systemd-analyze verify on ${unitdir#"$scratch"/}: status $status"
    cat "$scratch/verify" >&2
  fi
}

# The stations' user, with its home /var/lib/dishward, and its directories /var/lib/dishward and
# /run/dishward, mode 755, as made in the root $1 by $2 (sysusers.d and tmpfiles.d).
check_user_and_directories() {
  local root=$1 by=$2 uid dir
  grep -q '^dishward:x:[0-9]*:[0-9]*:[^:]*:/var/lib/dishward:' "$root/etc/passwd" 2>/dev/null ||
    fail "$by made no user dishward with home /var/lib/dishward"
  uid=$(grep '^dishward:' "$root/etc/passwd" 2>/dev/null | cut -d: -f3) || true
  for dir in /var/lib/dishward /run/dishward; do
    [ "$(stat -c '%u %a' "$root$dir" 2>/dev/null)" = "${uid:-none} 755" ] ||
      fail "$by made no $dir of the user's, mode 755"
  done
}

# True when the build is a release one (hardened, without sanitizers or fuzzing): only its
# binary is checked for hardening, by lintian, and against the units' system-call filter.
release_build() {
  local cache=$1/CMakeCache.txt
  ! grep -qE '^DISHWARD_(SANITIZE|FUZZ):BOOL=(ON|1|YES|TRUE)$' "$cache" &&
    ! grep -qE '^DISHWARD_HARDENING:BOOL=(OFF|0|NO|FALSE)$' "$cache"
}

# A scratch copy of the sample station at $1, in rename mode or copy mode ($2: no, or Y for
# line 16).
make_station() {
  local station=$1 copy_mode=$2
  mkdir -p "$station"
  cp -r "${source_dir:?}/examples/station/." "$station/"
  mkdir -p "$station"/{fido,files,usenet,rime,secure,logs,reports,excluded}
  sed "s|@STATION@|$station|" "$source_dir/examples/station/prog/DWARD.CFG.in" \
    >"$station/prog/DWARD.CFG"
  [ "$copy_mode" = no ] || sed -i '16s/.*/Y/' "$station/prog/DWARD.CFG"
}
