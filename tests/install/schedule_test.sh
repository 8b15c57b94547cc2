#!/usr/bin/env bash
# How passes are scheduled and kept: the units and the cron line as `cmake --install` writes them
# into a /usr/local prefix (ExecStart and the cron job name that prefix's binary), accepted by
# `systemd-analyze verify` without a word, the templates through an instance; each service's
# `systemd-analyze security` exposure 2.0 or below, every setting of its [Service] section under
# a comment; the system-call filter lets through every call a pass makes (traced, rename and
# copy mode); the units run without --quiet, cron with it, and all three and the README write
# the metrics to one directory; the logrotate snippet rotates DWARD.CSV between two passes and
# the next pass starts the new file with its header; the tmpfiles.d rule prunes old day pass
# files only; shellcheck finds nothing in the maintainer scripts.
# Usage: schedule_test.sh <source-dir> <build-dir>
set -euo pipefail
source_dir=$1
build_dir=$2
# shellcheck source=tests/install/common.sh
. "$source_dir/tests/install/common.sh"
metrics_dir=/var/lib/prometheus/node-exporter

# The install into /usr/local, staged under a scratch DESTDIR.
local_root="$scratch/local"
DESTDIR="$local_root" cmake --install "$build_dir" --prefix /usr/local >"$scratch/install.log" ||
  { cat "$scratch/install.log"; fail "cmake --install failed"; finish; }
unitdir="$local_root/usr/local/lib/systemd/system"
cron="$local_root/usr/local/share/doc/dishward/examples/cron/dishward"
for f in dishward.service dishward@.service dishward.timer dishward@.timer dishward.path \
  dishward@.path; do
  [ -f "$unitdir/$f" ] || fail "not installed: lib/systemd/system/$f"
done
for f in lib/sysusers.d/dishward.conf lib/tmpfiles.d/dishward.conf \
  share/doc/dishward/examples/logrotate/dishward \
  share/doc/dishward/examples/tmpfiles.d/dishward-reports.conf; do
  [ -f "$local_root/usr/local/$f" ] || fail "not installed: $f"
done
[ "$failures" -eq 0 ] || finish

# /etc/cron.d: minute, hour, day, month, weekday, user, command; variable lines and comments.
while IFS= read -r line; do
  case "$line" in '' | '#'*) continue ;; esac
  [[ "$line" =~ ^[A-Z_]+= ]] && continue
  read -r -a f <<<"$line"
  if [ ${#f[@]} -lt 7 ] || [ "${f[5]}" != dishward ]; then
    fail "cron line: not 'm h dom mon dow dishward command': $line"
  elif [[ "${f[*]:6}" != "cd "*" && /usr/local/bin/dishward --quiet "* ]]; then
    fail "cron line: not 'cd DIR && /usr/local/bin/dishward --quiet ...': $line"
  fi
done <"$cron"
[ -z "$(tail -c 1 "$cron")" ] || fail "cron line: the last line has no line end (cron ignores it)"

# One metrics directory for the units, the cron line and the README; the journal gets the whole
# console (no --quiet under the units).
for f in "$unitdir/dishward.service" "$unitdir/dishward@.service" "$cron"; do
  path=$(grep -oE -- '--metrics [^ ]+' "$f" | head -n 1 | cut -d' ' -f2)
  [ "${path%/*}" = "$metrics_dir" ] ||
    fail "${f##*/}: metrics file '$path' is not in $metrics_dir"
done
for f in "$unitdir/dishward.service" "$unitdir/dishward@.service"; do
  grep -A1 '^ExecStart=' "$f" | grep -q -- '--quiet' && fail "${f##*/}: runs with --quiet; the journal would miss the moves"
done
grep -oE '/var/lib/[a-z_/.-]*(node.exporter|textfile)[a-z_/.-]*' "$source_dir/README.md" |
  sed 's|/dishward[^/]*\.prom$||' | sort -u >"$scratch/readme-metrics"
[ "$(cat "$scratch/readme-metrics")" = "$metrics_dir" ] ||
  fail "README: metrics directories '$(paste -sd' ' "$scratch/readme-metrics")', not $metrics_dir"

# The audit trail: the units and the cron line append it in /var/log/dishward, which the units
# have systemd make (LogsDirectory=) and tmpfiles.d makes for cron.
for f in "$unitdir/dishward.service" "$unitdir/dishward@.service" "$cron"; do
  grep -qE -- '--log-file /var/log/dishward/[^ /]+\.log( |$)' "$f" ||
    fail "${f##*/}: no --log-file in /var/log/dishward"
done
for f in "$unitdir/dishward.service" "$unitdir/dishward@.service"; do
  grep -qx LogsDirectory=dishward "$f" || fail "${f##*/}: no LogsDirectory=dishward"
done
grep -qE '^d /var/log/dishward 0755 dishward dishward' "$local_root/usr/local/lib/tmpfiles.d/dishward.conf" ||
  fail "tmpfiles.d: no /var/log/dishward for the user"

# The incoming directories' lock directory, /run/dishward, is the user's and writable in both
# units, and outlives a pass (another unit's pass may hold a lock in it).
for f in "$unitdir/dishward.service" "$unitdir/dishward@.service"; do
  for setting in RuntimeDirectory=dishward RuntimeDirectoryPreserve=yes; do
    grep -qx "$setting" "$f" || fail "${f##*/}: no $setting"
  done
done
grep -qE '^d /run/dishward 0755 dishward dishward' "$local_root/usr/local/lib/tmpfiles.d/dishward.conf" ||
  fail "tmpfiles.d: no /run/dishward for the user"

# Every setting of a service's [Service] section sits in a block that opens with a comment.
for f in "$unitdir/dishward.service" "$unitdir/dishward@.service"; do
  awk '/^\[/ { in_service = ($0 == "[Service]"); prev = "section"; next }
       /^#/ { prev = "comment"; next }
       /^$/ { prev = "blank"; next }
       /^[ \t]/ { next }
       in_service && (prev == "blank" || prev == "section") { print FILENAME ": " $0 }
       { prev = "setting" }' "$f" >"$scratch/uncommented"
  if [ -s "$scratch/uncommented" ]; then
    fail "${f##*/}: settings without a comment saying why:"
    cat "$scratch/uncommented" >&2
  fi
done

binary="$build_dir/dishward"

if ! command -v systemd-analyze >/dev/null; then
  [ "$failures" -eq 0 ] || finish
  skip "systemd-analyze is not installed; the cron line and the units' text passed"
fi
verify_units "$unitdir" /usr/local/bin/dishward "$local_root/usr/local/bin/dishward" \
  "$local_root/usr/local/share/man"

# Exposure: 2.0 at most (the threshold counts tenths).
for unit in dishward.service dishward@north.service; do
  status=0
  (cd "$unitdir" && SYSTEMD_LOG_COLOR=0 systemd-analyze security --offline=yes --threshold=20 \
    --no-pager "./$unit") >"$scratch/security" 2>&1 || status=$?
  grep -F 'Overall exposure level' "$scratch/security" || true
  if [ "$status" -ne 0 ]; then
    fail "systemd-analyze security $unit: status $status (exposure over 2.0, or no verdict)"
    grep -E '✗|Overall|rror' "$scratch/security" >&2 || cat "$scratch/security" >&2
  fi
done

# The system calls the filter lets through: @system-service, less @privileged and @resources,
# with @chown again; each group expanded down to names.
expand() {
  local item
  systemd-analyze syscall-filter --no-pager "$1" | tail -n +2 | sed 's/^ *//' |
    grep -vE '^(#|$)' | while read -r item; do
      case "$item" in @*) expand "$item" ;; *) echo "$item" ;; esac
    done
}
expand @system-service | sort -u >"$scratch/allowed"
{ expand @privileged; expand @resources; } | sort -u >"$scratch/denied"
comm -23 "$scratch/allowed" "$scratch/denied" >"$scratch/filter"
expand @chown >>"$scratch/filter"
sort -u -o "$scratch/filter" "$scratch/filter"
# Then every call of two passes (the first sorts everything, the second meets its history)
# in each mode, with the metrics file the units write.
if ! release_build "$build_dir"; then
  echo "note: not a release build; its sanitizers make calls a release pass does not: no trace"
elif command -v strace >/dev/null; then
  for mode in no Y; do
    station="$scratch/trace-$mode"
    make_station "$station" "$mode"
    for pass in 1 2; do
      [ "$pass" = 1 ] || cp "$source_dir/examples/station/incoming/PCUSENET.001" "$station/incoming/"
      # The leak checker of a sanitizer build cannot run under a tracer.
      (cd "$station/prog" && ASAN_OPTIONS=detect_leaks=0 \
        strace -f -qq -o "$scratch/strace-$mode-$pass" "$binary" --metrics "$station/dishward.prom" </dev/null >/dev/null 2>&1) ||
        fail "traced pass $pass (line 16 '$mode'): status $?"
    done
  done
  sed -nE 's/^[0-9]+ +([a-z0-9_]+)\(.*/\1/p' "$scratch"/strace-* | sort -u >"$scratch/used"
  comm -23 "$scratch/used" "$scratch/filter" >"$scratch/refused"
  [ -s "$scratch/used" ] || fail "strace recorded no system call"
  if [ -s "$scratch/refused" ]; then
    fail "system calls a pass makes that SystemCallFilter= refuses: $(paste -sd' ' "$scratch/refused")"
  fi
else
  echo "note: strace is not installed; the system-call filter is not checked against a pass"
fi

# logrotate: DWARD.CSV and the audit trail rotated between two passes (the snippet as shipped,
# its station, log directory, user and group made this scratch station's); the second pass
# starts the new DWARD.CSV with its header and a new trail with its own lines only.
if [ -x /usr/sbin/logrotate ]; then
  station="$scratch/rotate"
  make_station "$station" no
  csv="$station/reports/DWARD.CSV"
  trail="$station/logs/dishward.log"
  (cd "$station/prog" && "$binary" --log-file "$trail" </dev/null >/dev/null 2>&1) ||
    fail "pass before the rotation: status $?"
  sed -e "s|/var/lib/dishward/reports/|$station/reports/|" -e "s|/var/log/dishward/|$station/logs/|" \
    -e "s/dishward dishward/$(id -un) $(id -gn)/" \
    "$local_root/usr/local/share/doc/dishward/examples/logrotate/dishward" >"$scratch/logrotate.conf"
  /usr/sbin/logrotate -s "$scratch/logrotate.state" -f "$scratch/logrotate.conf" \
    >"$scratch/logrotate.log" 2>&1 || { fail "logrotate failed:"; cat "$scratch/logrotate.log" >&2; }
  [ -f "$csv.1" ] || fail "logrotate: no DWARD.CSV.1"
  [ -f "$trail.1" ] || fail "logrotate: no dishward.log.1"
  cp "$source_dir/examples/station/incoming/PCUSENET.001" "$station/incoming/"
  (cd "$station/prog" && "$binary" --log-file "$trail" </dev/null >/dev/null 2>&1) ||
    fail "pass after the rotation: status $?"
  grep -q ' moved PCUSENET.001 .*/usenet/PCUSENET.001$' "$trail.1" ||
    fail "dishward.log.1: no line of the first pass's PCUSENET.001"
  # The copy is a duplicate or, with another time than the first, a new file: one line either way.
  if [ "$(wc -l <"$trail")" -ne 1 ] ||
    ! grep -qE '^[-0-9]+ [:0-9]+ (moved|duplicate-deleted) PCUSENET.001 ' "$trail"; then
    fail "dishward.log after the rotation: '$(cat "$trail")', not the second pass's one line"
  fi
  header=$(head -n 1 "$csv.1")
  [ "$(head -n 1 "$csv")" = "$header" ] ||
    fail "DWARD.CSV after the rotation does not start with the header: '$(head -n 1 "$csv")'"
  [ "$(wc -l <"$csv")" -eq 2 ] || fail "DWARD.CSV after the rotation: $(wc -l <"$csv") lines, not 2"
  [ "$(wc -l <"$csv.1")" -eq 2 ] || fail "DWARD.CSV.1: $(wc -l <"$csv.1") lines, not 2"
else
  echo "note: logrotate is not installed; the snippet is not tried"
fi

# The tmpfiles.d age rule: day pass files 90 days after their last change go; the pass report,
# the pass records and their rotated copies stay; nothing goes before 90 days. The clock is moved
# on with faketime (file times as they are).
if command -v systemd-tmpfiles >/dev/null && command -v faketime >/dev/null; then
  for case in "10d:DWARD.11678 DWARD.11679 DWARD.CSV DWARD.CSV.1 DWARD.NOT" \
    "100d:DWARD.CSV DWARD.CSV.1 DWARD.NOT"; do
    days=${case%%:*} kept=${case#*:}
    root="$scratch/tmpfiles-$days"
    mkdir -p "$root/var/lib/dishward/reports"
    (cd "$root/var/lib/dishward/reports" && touch DWARD.11678 DWARD.11679 DWARD.CSV DWARD.CSV.1 DWARD.NOT)
    NO_FAKE_STAT=1 faketime -f "+$days" systemd-tmpfiles --root="$root" --clean \
      "$local_root/usr/local/share/doc/dishward/examples/tmpfiles.d/dishward-reports.conf" \
      >"$scratch/tmpfiles.log" 2>&1 || { fail "systemd-tmpfiles --clean:"; cat "$scratch/tmpfiles.log" >&2; }
    left=$(find "$root/var/lib/dishward/reports" -mindepth 1 -printf '%f\n' | sort | paste -sd' ')
    [ "$left" = "$kept" ] || fail "tmpfiles.d rule, $days later: left '$left', not '$kept'"
  done
else
  echo "note: systemd-tmpfiles or faketime is not installed; the age rule is not tried"
fi

# The README's plot: each pass at its date and time, a pass that did not end normally left out.
if command -v gnuplot >/dev/null; then
  plot=$(grep -m 1 '^gnuplot -p -e ' "$source_dir/README.md") || true
  [ -n "$plot" ] || fail "README: no gnuplot line"
  header=$(grep -m 1 '^date,time,day,end,' "$source_dir/README.md")
  record() { printf '%s,%s,11679,%s,15,1,1,12,8,7,2,3,2,1,1,1,2,1,1,1,1,2,1,1,1,12,0,1,0,%s,0.01\r\n' "$@"; }
  mkdir -p "$scratch/plot"
  { printf '%s\r\n' "$header"
    record 2026-12-22 05:45:00 normal 87
    record 2026-12-22 06:00:00 stopped-5 0
    record 2026-12-22 12:00:00 no-upload-list 0
    record 2026-12-23 05:45:00 normal 50; } >"$scratch/plot/DWARD.CSV"
  # The same line drawing into a table instead of a window.
  plot=${plot/#gnuplot -p -e \'/gnuplot -e \'set table \"table\"; }
  (cd "$scratch/plot" && eval "$plot") >"$scratch/plot/log" 2>&1 ||
    { fail "the README's gnuplot line failed:"; cat "$scratch/plot/log" >&2; }
  grep -E '^ *"?[0-9]' "$scratch/plot/table" | awk '{ $1 = $1; print }' >"$scratch/plot/points" || true
  expected=$'"12-22 05:45" 87 i\n"12-22 06:00" NaN u\n"12-22 12:00" NaN u\n"12-23 05:45" 50 i'
  [ "$(cat "$scratch/plot/points")" = "$expected" ] ||
    fail "the README's plot: points '$(paste -sd'|' "$scratch/plot/points")', not each normal pass at its time"
else
  echo "note: gnuplot is not installed; the README's plot is not drawn"
fi

finish
